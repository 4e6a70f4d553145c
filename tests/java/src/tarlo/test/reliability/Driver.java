package tarlo.test.reliability;

import java.io.IOException;
import java.nio.file.Path;
import java.util.ArrayList;
import java.util.List;
import java.util.Map;

/**
 * A child JVM running tarlo.test.ArmDriver: OrvaneArm calls one a line, each
 * answered by "@@ok MS RESULT" or "@@threw MS CLASS MESSAGE" after whatever
 * the library printed during it.
 */
final class Driver implements AutoCloseable {
    /** How one call ended; finished is false when the JVM ended during it. */
    static final class Reply {
        final List<String> output;
        final boolean finished;
        final boolean ok;
        final long millis;
        final String result;
        final String exceptionClass;
        final String message;
        /** When the driver's line came in, System.nanoTime. */
        final long endNanos;

        Reply(List<String> output, String marker) {
            this.output = output;
            this.endNanos = System.nanoTime();
            finished = marker != null;
            if (!finished) {
                ok = false;
                millis = -1;
                result = exceptionClass = message = null;
                return;
            }
            String[] parts = marker.split(" ", 3);
            ok = parts[0].equals("@@ok");
            millis = Long.parseLong(parts[1]);
            String rest = parts.length > 2 ? parts[2] : "";
            String[] thrown = rest.split(" ", 2);
            result = ok ? rest : null;
            exceptionClass = ok ? null : thrown[0];
            message = ok ? null : (thrown.length > 1 ? thrown[1] : "");
        }

        @Override
        public String toString() {
            return (finished ? (ok ? "ok " + result : "threw " + exceptionClass + " " + message)
                             : "JVM ended")
                + " after " + millis + " ms, output " + output;
        }
    }

    private final Child process;

    Driver(Path workDir, Path link, boolean shadowed, String... properties) throws IOException {
        process = new Child(Build.jvm("tarlo.test.ArmDriver", shadowed, properties), workDir,
                            Build.armEnvironment(link), null);
    }

    void send(String command) throws IOException {
        process.send(command);
    }

    /** The reply to the command sent last; fails the test when none comes within limitMs. */
    Reply await(String command, long limitMs) throws InterruptedException {
        List<String> lines = new ArrayList<>();
        long deadline = System.currentTimeMillis() + limitMs;
        while (true) {
            long left = deadline - System.currentTimeMillis();
            if (left <= 0) {
                throw new AssertionError("no answer to '" + command + "' within " + limitMs
                                         + " ms; output so far " + lines);
            }
            String line = process.next(left);
            if (line == null && process.ended()) {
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

    Reply call(String command, long limitMs) throws IOException, InterruptedException {
        send(command);
        return await(command, limitMs);
    }

    Reply call(String command) throws IOException, InterruptedException {
        return call(command, 30_000);
    }

    /** Calls and requires a normal return. */
    Reply ok(String command) throws IOException, InterruptedException {
        Reply reply = call(command);
        if (!reply.ok) {
            throw new AssertionError("'" + command + "' failed: " + reply);
        }
        return reply;
    }

    /** Ends the driver; its exit status (-1000 when it did not end within 10 s). */
    int exit() throws IOException, InterruptedException {
        process.send("exit");
        return process.exitStatus(10_000);
    }

    @Override
    public void close() {
        process.close();
    }
}
