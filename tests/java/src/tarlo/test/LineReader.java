package tarlo.test;

import java.io.BufferedReader;
import java.io.IOException;
import java.io.InputStream;
import java.io.InputStreamReader;
import java.nio.charset.StandardCharsets;
import java.util.concurrent.LinkedBlockingQueue;
import java.util.concurrent.TimeUnit;

/** Reads a process's stream on a daemon thread, so that no read can hang a test. */
final class LineReader {
    private static final String END = "\u0000end";
    private final LinkedBlockingQueue<String> lines = new LinkedBlockingQueue<>();
    private volatile boolean ended;

    LineReader(InputStream stream, String name) {
        Thread thread = new Thread(() -> {
            try (BufferedReader in = new BufferedReader(
                     new InputStreamReader(stream, StandardCharsets.UTF_8))) {
                for (String line; (line = in.readLine()) != null;) {
                    lines.add(line);
                }
            } catch (IOException e) {
                // the process has gone
            }
            lines.add(END);
        }, name);
        thread.setDaemon(true);
        thread.start();
    }

    /** The next line, or null when the stream has ended or nothing came within limitMs. */
    String next(long limitMs) throws InterruptedException {
        if (ended) {
            return null;
        }
        String line = lines.poll(limitMs, TimeUnit.MILLISECONDS);
        if (END.equals(line)) {
            ended = true;
            return null;
        }
        return line;
    }

    boolean ended() { return ended; }
}
