package tarlo.test.reliability;

import java.io.IOException;
import java.nio.file.Path;
import java.util.ArrayList;
import java.util.List;
import java.util.Map;
import java.util.regex.Matcher;
import java.util.regex.Pattern;

/**
 * orvane-sim with the sample configuration on a pty reached through link,
 * every frame it decodes traced, its control channel on standard input.
 */
final class Sim implements AutoCloseable {
    private static final Pattern FRAME = Pattern.compile("\\] -> ([0-9A-F ]+?)  (.*)$");

    final Path link;
    private final Child process;
    private final List<String> trace = new ArrayList<>();

    private Sim(Path link, double timeFactor) throws IOException {
        this.link = link;
        List<String> command = List.of(Build.sim().toString(), "--config", Build.config().toString(),
                                       "--link", link.toString(), "--trace", "--time-factor",
                                       Double.toString(timeFactor));
        process = new Child(command, null, Map.of(), line -> {
            synchronized (trace) {
                trace.add(line);
            }
        });
    }

    static Sim start(Path link, double timeFactor) throws IOException, InterruptedException {
        Sim sim = new Sim(link, timeFactor);
        String device = sim.process.next(10_000);
        if (device == null || !device.startsWith("/dev/")) {
            sim.close();
            throw new AssertionError("orvane-sim did not start: " + device);
        }
        return sim;
    }

    /** One control line; the reply lines before its "ok". */
    List<String> control(String line) throws IOException, InterruptedException {
        process.send(line);
        List<String> reply = new ArrayList<>();
        while (true) {
            String answer = process.next(10_000);
            if (answer == null) {
                throw new AssertionError("no reply from orvane-sim to '" + line + "'");
            }
            if (answer.startsWith("error")) {
                throw new AssertionError("orvane-sim refused '" + line + "': " + answer);
            }
            if (answer.startsWith("ok")) {
                return reply;
            }
            reply.add(answer);
        }
    }

    /** The arm's adapter pulled out: the line closed, then the sim gone with its link. */
    void unplug() throws IOException, InterruptedException {
        control("close");
        close();
    }

    /** Trace lines so far, once the trace has been quiet for 300 ms (at most 5 s). */
    List<String> settledTrace() throws InterruptedException {
        int seen = -1;
        long deadline = System.currentTimeMillis() + 5_000;
        while (System.currentTimeMillis() < deadline) {
            int now = traceSize();
            if (now == seen) {
                break;
            }
            seen = now;
            Thread.sleep(300);
        }
        synchronized (trace) {
            return new ArrayList<>(trace);
        }
    }

    int traceSize() {
        synchronized (trace) {
            return trace.size();
        }
    }

    /** Whether a frame whose reading matches pattern has been decoded since mark, count times. */
    boolean decodedSince(int mark, Pattern pattern, int count) {
        int found = 0;
        synchronized (trace) {
            for (String line : trace.subList(Math.min(mark, trace.size()), trace.size())) {
                Matcher m = FRAME.matcher(line);
                if (m.find() && pattern.matcher(m.group(2)).find()) {
                    ++found;
                }
            }
        }
        return found >= count;
    }

    /** The readings ("C slave 2 target 900 flag 24", ...) of the frames in trace lines. */
    static List<String> frames(List<String> lines) {
        List<String> frames = new ArrayList<>();
        for (String line : lines) {
            Matcher m = FRAME.matcher(line);
            if (m.find()) {
                frames.add(m.group(2));
            }
        }
        return frames;
    }

    @Override
    public void close() {
        try {
            process.send("quit");
        } catch (IOException e) {
            // already gone
        }
        process.close();
    }
}
