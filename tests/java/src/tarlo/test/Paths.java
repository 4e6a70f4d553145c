package tarlo.test;

import java.io.IOException;
import java.nio.file.Files;
import java.nio.file.Path;
import java.nio.file.StandardCopyOption;
import java.util.Comparator;
import java.util.HashMap;
import java.util.Map;
import java.util.function.UnaryOperator;
import java.util.stream.Stream;

/** Where the build put what the tests run, handed in by CTest as properties. */
public final class Paths {
    private Paths() {}

    static String property(String name) {
        String value = System.getProperty(name);
        if (value == null) {
            throw new IllegalStateException("system property " + name + " is not set");
        }
        return value;
    }

    static Path sim() { return Path.of(property("orvane.sim")); }

    static Path config() { return Path.of(property("orvane.config")); }

    static String libraryDir() { return property("orvane.libdir"); }

    static String driverClassPath() { return property("orvane.classpath"); }

    static String shadowClassPath() { return property("orvane.shadow"); }

    static String java() { return property("orvane.java"); }

    /** A fresh directory holding orvane5W.cfg, or none when withConfig is false. */
    public static Path workDirectory(String name, boolean withConfig) throws IOException {
        Path dir = Files.createTempDirectory("jorvane-" + name + "-");
        dir.toFile().deleteOnExit();
        if (withConfig) {
            Files.copy(config(), dir.resolve("orvane5W.cfg"), StandardCopyOption.REPLACE_EXISTING);
        }
        return dir;
    }

    /** Removes a work directory and what the tests left in it (links, JVM crash reports). */
    public static void removeDirectory(Path dir) {
        if (dir == null) {
            return;
        }
        try (Stream<Path> paths = Files.walk(dir)) {
            paths.sorted(Comparator.reverseOrder()).forEach(path -> path.toFile().delete());
        } catch (IOException e) {
            // left for the system's clean-up of its temporary files
        }
    }

    /**
     * The environment of a child JVM that talks to the arm on link as port 3;
     * with a sanitizer build of libjorvane its runtime is preloaded, since it
     * must come before every other library.
     */
    public static Map<String, String> armEnvironment(Path link) {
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

    /** A fresh directory holding the sample configuration as edit changes it. */
    static Path workDirectory(String name, UnaryOperator<String> edit) throws IOException {
        Path dir = workDirectory(name, false);
        String text = Files.readString(config());
        String edited = edit.apply(text);
        if (edited.equals(text)) {
            throw new IllegalStateException("the edit of the configuration changed nothing");
        }
        Files.writeString(dir.resolve("orvane5W.cfg"), edited);
        return dir;
    }

    /** Replaces the first occurrence of what after the line marker. */
    static String replaceAfter(String text, String marker, String what, String by) {
        int from = text.indexOf(marker);
        int at = from < 0 ? -1 : text.indexOf(what, from);
        if (at < 0) {
            throw new IllegalStateException("no '" + what + "' after '" + marker + "'");
        }
        return text.substring(0, at) + by + text.substring(at + what.length());
    }
}
