package tarlo.test.reliability;

import java.io.BufferedReader;
import java.io.IOException;
import java.io.InputStream;
import java.io.InputStreamReader;
import java.io.OutputStreamWriter;
import java.io.Writer;
import java.nio.charset.StandardCharsets;
import java.nio.file.Path;
import java.util.List;
import java.util.Map;
import java.util.concurrent.LinkedBlockingQueue;
import java.util.concurrent.TimeUnit;
import java.util.function.Consumer;

/**
 * A child process whose standard output is read line by line on a daemon
 * thread, so that no read can hang a test; killed on close if still alive.
 */
final class Child implements AutoCloseable {
    private static final String END = "\u0000end";

    private final Process process;
    private final Writer input;
    private final LinkedBlockingQueue<String> lines = new LinkedBlockingQueue<>();
    private volatile boolean ended;

    /** Standard error goes to errorLines, one line each, or is inherited when null. */
    Child(List<String> command, Path directory, Map<String, String> environment,
          Consumer<String> errorLines) throws IOException {
        ProcessBuilder builder = new ProcessBuilder(command);
        if (directory != null) {
            builder.directory(directory.toFile());
        }
        builder.environment().putAll(environment);
        if (errorLines == null) {
            builder.redirectError(ProcessBuilder.Redirect.INHERIT);
        }
        process = builder.start();
        input = new OutputStreamWriter(process.getOutputStream(), StandardCharsets.UTF_8);
        reader(process.getInputStream(), lines::add, () -> lines.add(END), "child-stdout");
        if (errorLines != null) {
            reader(process.getErrorStream(), errorLines, () -> {}, "child-stderr");
        }
    }

    private static void reader(InputStream stream, Consumer<String> sink, Runnable atEnd,
                               String name) {
        Thread thread = new Thread(() -> {
            try (BufferedReader in =
                     new BufferedReader(new InputStreamReader(stream, StandardCharsets.UTF_8))) {
                for (String line; (line = in.readLine()) != null;) {
                    sink.accept(line);
                }
            } catch (IOException e) {
                // the process has gone
            }
            atEnd.run();
        }, name);
        thread.setDaemon(true);
        thread.start();
    }

    void send(String line) throws IOException {
        input.write(line + "\n");
        input.flush();
    }

    /** The next line of standard output; null when it has ended or nothing came within limitMs. */
    String next(long limitMs) throws InterruptedException {
        if (ended) {
            return null;
        }
        String line = lines.poll(Math.max(1, limitMs), TimeUnit.MILLISECONDS);
        if (END.equals(line)) {
            ended = true;
            return null;
        }
        return line;
    }

    boolean ended() { return ended; }

    /** The exit status, or -1000 when the process has not ended within limitMs. */
    int exitStatus(long limitMs) throws InterruptedException {
        return process.waitFor(limitMs, TimeUnit.MILLISECONDS) ? process.exitValue() : -1000;
    }

    @Override
    public void close() {
        try {
            input.close();
        } catch (IOException e) {
            // already gone
        }
        try {
            if (!process.waitFor(5, TimeUnit.SECONDS)) {
                process.destroyForcibly();
                process.waitFor(10, TimeUnit.SECONDS);
            }
        } catch (InterruptedException e) {
            process.destroyForcibly();
            Thread.currentThread().interrupt();
        }
    }
}
