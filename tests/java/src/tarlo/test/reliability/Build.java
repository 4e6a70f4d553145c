package tarlo.test.reliability;

import java.io.IOException;
import java.nio.file.Files;
import java.nio.file.Path;
import java.util.ArrayList;
import java.util.Comparator;
import java.util.HashMap;
import java.util.List;
import java.util.Map;
import java.util.stream.Stream;

/** What the build made, handed in by CTest as system properties. */
final class Build {
    private Build() {}

    static String property(String name) {
        String value = System.getProperty(name);
        if (value == null) {
            throw new IllegalStateException("system property " + name + " is not set");
        }
        return value;
    }

    static Path sim() { return Path.of(property("orvane.sim")); }

    static Path config() { return Path.of(property("orvane.config")); }

    /**
     * A child JVM running mainClass against libjorvane with JNI checks on;
     * the shadow TarloSensorReading goes first on the class path when asked.
     */
    static List<String> jvm(String mainClass, boolean shadowed, String... properties) {
        List<String> command = new ArrayList<>();
        command.add(property("orvane.java"));
        command.add("-Xcheck:jni");
        command.add("-Djava.library.path=" + property("orvane.libdir"));
        command.addAll(List.of(properties));
        command.add("-cp");
        command.add((shadowed ? property("orvane.shadow") + java.io.File.pathSeparator : "")
                    + property("orvane.classpath"));
        command.add(mainClass);
        return command;
    }

    /**
     * The environment of a child JVM that talks to the arm on link as port 3;
     * with a sanitizer build of libjorvane its runtime is preloaded, since it
     * must come before every other library.
     */
    static Map<String, String> armEnvironment(Path link) {
        Map<String, String> environment = new HashMap<>();
        environment.put("JORVANE_COM3", link.toString());
        String preload = System.getProperty("orvane.preload", "");
        if (!preload.isEmpty()) {
            environment.put("LD_PRELOAD", preload);
            // The JVM leaks by design and takes SIGSEGV for its own null checks.
            environment.put("ASAN_OPTIONS",
                            "detect_leaks=0:handle_segv=0:allow_user_segv_handler=1:abort_on_error=1");
            environment.put("UBSAN_OPTIONS", "print_stacktrace=1:halt_on_error=1");
        }
        return environment;
    }

    /** A fresh directory holding orvane5W.cfg; the caller removes it with removeDirectory. */
    static Path workDirectory(String name) throws IOException {
        Path dir = Files.createTempDirectory("jorvane-reliability-" + name + "-");
        Files.copy(config(), dir.resolve("orvane5W.cfg"));
        return dir;
    }

    /** Removes a work directory and what the tests left in it (links, JVM crash reports). */
    static void removeDirectory(Path dir) {
        if (dir == null) {
            return;
        }
        try (Stream<Path> paths = Files.walk(dir)) {
            paths.sorted(Comparator.reverseOrder()).forEach(path -> path.toFile().delete());
        } catch (IOException e) {
            // left for the system's clean-up of its temporary files
        }
    }
}
