package tarlo.test;

import java.io.IOException;
import java.io.OutputStreamWriter;
import java.io.Writer;
import java.nio.charset.StandardCharsets;
import java.nio.file.Path;
import java.util.ArrayList;
import java.util.List;
import java.util.Map;
import java.util.concurrent.TimeUnit;

/** A child JVM running ArmDriver (or another main) against libjorvane. */
public final class ArmProcess implements AutoCloseable {
    static final long CALL_LIMIT_MS = 60_000;

    private final Process process;
    private final Writer commands;
    private final LineReader output;
    private long callLimitMs = CALL_LIMIT_MS;

    private ArmProcess(Process process) {
        this.process = process;
        this.commands = new OutputStreamWriter(process.getOutputStream(), StandardCharsets.UTF_8);
        this.output = new LineReader(process.getInputStream(), "driver-output");
    }

    /**
     * Starts the driver in workDir with the given environment additions and,
     * if shadowed, the test's TarloSensorReading ahead of the real one.
     */
    static ArmProcess start(Path workDir, Map<String, String> environment, boolean shadowed,
                            String... properties) throws IOException {
        return run(jvm(ArmDriver.class.getName(), shadowed, properties), workDir, environment);
    }

    /** The driver in workDir talking to the arm on link as port 3. */
    public static ArmProcess onLink(Path workDir, Path link, boolean shadowed, String... properties)
        throws IOException {
        return start(workDir, Paths.armEnvironment(link), shadowed, properties);
    }

    /**
     * A child JVM running mainClass against libjorvane with JNI checks on;
     * the shadow TarloSensorReading goes first on the class path when asked.
     */
    public static List<String> jvm(String mainClass, boolean shadowed, String... properties) {
        List<String> command = new ArrayList<>();
        command.add(Paths.java());
        command.add("-Xcheck:jni");
        command.add("-Djava.library.path=" + Paths.libraryDir());
        for (String p : properties) {
            command.add(p);
        }
        command.add("-cp");
        command.add((shadowed ? Paths.shadowClassPath() + java.io.File.pathSeparator : "")
                    + Paths.driverClassPath());
        command.add(mainClass);
        return command;
    }

    /** Any command in workDir with the given environment additions; its standard error inherited. */
    public static ArmProcess run(List<String> command, Path workDir, Map<String, String> environment)
        throws IOException {
        ProcessBuilder builder = new ProcessBuilder(command).directory(workDir.toFile());
        builder.environment().putAll(environment);
        builder.redirectError(ProcessBuilder.Redirect.INHERIT);
        return new ArmProcess(builder.start());
    }

    /** Makes call(command) fail when no answer comes within limitMs; returns this. */
    public ArmProcess withCallLimit(long limitMs) {
        callLimitMs = limitMs;
        return this;
    }

    public Reply call(String command) throws IOException, InterruptedException {
        return call(command, callLimitMs);
    }

    /** Sends one command and collects its output up to the driver's line. */
    public Reply call(String command, long limitMs) throws IOException, InterruptedException {
        send(command);
        return await(command, limitMs);
    }

    public void send(String command) throws IOException {
        commands.write(command + "\n");
        commands.flush();
    }

    /** The reply to command, sent last; fails the test when none comes within limitMs. */
    public Reply await(String command, long limitMs) throws InterruptedException {
        List<String> lines = new ArrayList<>();
        long deadline = System.currentTimeMillis() + limitMs;
        while (true) {
            long left = deadline - System.currentTimeMillis();
            if (left <= 0) {
                throw new AssertionError("no answer to '" + command + "' within " + limitMs
                                         + " ms; output so far " + lines);
            }
            String line = output.next(left);
            if (line == null && output.ended()) {
                return new Reply(lines, null);
            }
            if (line == null) {
                continue;
            }
            if (line.startsWith("@@")) {
                return new Reply(lines, line);
            }
            lines.add(line);
        }
    }

    /** Calls and requires a normal return. */
    public Reply ok(String command) throws IOException, InterruptedException {
        Reply reply = call(command);
        if (!reply.ok) {
            throw new AssertionError("'" + command + "' failed: " + reply);
        }
        return reply;
    }

    /** The exit status, or -1000 when the process has not ended within limitMs. */
    public int exitStatus(long limitMs) throws InterruptedException {
        return process.waitFor(limitMs, TimeUnit.MILLISECONDS) ? process.exitValue() : -1000;
    }

    /** Lines printed after the last call, up to the process's end (at most limitMs). */
    public List<String> remainingOutput(long limitMs) throws InterruptedException {
        List<String> lines = new ArrayList<>();
        long deadline = System.currentTimeMillis() + limitMs;
        for (String line; (line = output.next(Math.max(1, deadline - System.currentTimeMillis())))
                          != null;) {
            lines.add(line);
        }
        return lines;
    }

    public boolean outputEnded() { return output.ended(); }

    /** Ends the driver; its exit status (-1000 when it did not end within 10 s). */
    public int exit() throws IOException, InterruptedException {
        send("exit");
        return exitStatus(10_000);
    }

    @Override
    public void close() {
        try {
            commands.write("exit\n");
            commands.flush();
        } catch (IOException e) {
            // already gone
        }
        try {
            if (!process.waitFor(10, TimeUnit.SECONDS)) {
                process.destroyForcibly();
                process.waitFor(10, TimeUnit.SECONDS);
            }
        } catch (InterruptedException e) {
            process.destroyForcibly();
            Thread.currentThread().interrupt();
        }
    }
}
