package tarlo.test;

import java.io.IOException;
import java.io.OutputStreamWriter;
import java.io.Writer;
import java.nio.charset.StandardCharsets;
import java.nio.file.Path;
import java.util.ArrayList;
import java.util.Arrays;
import java.util.List;
import java.util.concurrent.TimeUnit;
import java.util.regex.Matcher;
import java.util.regex.Pattern;

/**
 * orvane-sim with the sample configuration on a pty reached through a link,
 * its trace of every frame collected, its control channel on standard input.
 *
 * <p>Started and stopped as the project's other launchers do it (C++ tests'
 * SimProcess, python/jorvane/sim.py, scripts/virtual-arm-launch.sh): ready
 * once its device line is there, the sim's own first error line when it is
 * not, "quit", then SIGTERM (its link still goes), then SIGKILL. It cannot be
 * one of them: the control channel is this JVM's pipe to the process, and
 * the Java tests run where neither Python nor the scripts are on the path.
 */
public final class SimProcess implements AutoCloseable {
    /** Simulated time runs this much faster, so calibration takes seconds. */
    static final double TIME_FACTOR = 50;

    private static final Pattern COMMAND = Pattern.compile("\\] -> [0-9A-F ]+?  (.*)$");
    private static final Pattern MOTOR =
        Pattern.compile("motor (\\d+) slave \\d+ status (\\d+) encoder (-?\\d+) target (-?\\d+) flag (\\d+)");

    public final Path link;
    private final Process process;
    private final Writer control;
    private final LineReader replies;
    private final List<String> trace = new ArrayList<>();
    private final Thread collector;

    private SimProcess(Path link, Process process) {
        this.link = link;
        this.process = process;
        this.control = new OutputStreamWriter(process.getOutputStream(), StandardCharsets.UTF_8);
        this.replies = new LineReader(process.getInputStream(), "sim-replies");
        LineReader traceReader = new LineReader(process.getErrorStream(), "sim-trace");
        collector = new Thread(() -> {
            try {
                for (String line; (line = traceReader.next(Long.MAX_VALUE)) != null;) {
                    synchronized (trace) {
                        trace.add(line);
                    }
                }
            } catch (InterruptedException e) {
                // test over
            }
        }, "sim-trace-collector");
        collector.setDaemon(true);
        collector.start();
    }

    static SimProcess start(Path directory, String... flags) throws IOException, InterruptedException {
        return start(directory.resolve("arm-pty"), TIME_FACTOR, flags);
    }

    public static SimProcess start(Path link, double timeFactor, String... flags)
        throws IOException, InterruptedException {
        List<String> command = new ArrayList<>(Arrays.asList(
            Paths.sim().toString(), "--config", Paths.config().toString(), "--link", link.toString(),
            "--trace", "--time-factor", Double.toString(timeFactor)));
        command.addAll(Arrays.asList(flags));
        Process process = new ProcessBuilder(command).start();
        SimProcess sim = new SimProcess(link, process);
        String device = sim.replies.next(10_000);
        if (device == null || !device.startsWith("/dev/")) {
            sim.close();
            throw new AssertionError("orvane-sim did not start: " + sim.cause(device));
        }
        return sim;
    }

    /** Why it did not start: its own first error line, once its standard error has closed. */
    private String cause(String printed) throws InterruptedException {
        collector.join(5_000);
        synchronized (trace) {
            for (String line : trace) {
                if (line.startsWith("orvane-sim: ")) {
                    return line.substring("orvane-sim: ".length());
                }
            }
        }
        return printed == null ? "no device within 10 s" : "'" + printed + "' instead of its device";
    }

    /** One control line; returns the reply lines up to "ok". */
    public List<String> control(String line) throws IOException, InterruptedException {
        control.write(line + "\n");
        control.flush();
        List<String> reply = new ArrayList<>();
        while (true) {
            String answer = replies.next(10_000);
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

    /** The sixteen readings of sensor controller 0. */
    void setReadings(int... values) throws IOException, InterruptedException {
        StringBuilder line = new StringBuilder("sensors 0");
        for (int v : values) {
            line.append(' ').append(v);
        }
        control(line.toString());
    }

    /** Puts a motor at an encoder position, holding there. */
    void setPosition(int motor, int encoder) throws IOException, InterruptedException {
        control("position " + motor + " " + encoder);
    }

    /** One motor as the sim sees it: status, encoder, target, flag. */
    static final class Motor {
        final int status;
        final int encoder;
        final int target;
        final int flag;

        Motor(int status, int encoder, int target, int flag) {
            this.status = status;
            this.encoder = encoder;
            this.target = target;
            this.flag = flag;
        }
    }

    List<Motor> motors() throws IOException, InterruptedException {
        List<Motor> motors = new ArrayList<>();
        for (String row : control("status")) {
            Matcher m = MOTOR.matcher(row);
            if (m.find()) {
                motors.add(new Motor(Integer.parseInt(m.group(2)), Integer.parseInt(m.group(3)),
                                     Integer.parseInt(m.group(4)), Integer.parseInt(m.group(5))));
            }
        }
        return motors;
    }

    /** The arm's adapter pulled out: the line closed, then the sim gone with its link. */
    public void unplug() throws IOException, InterruptedException {
        control("close");
        close();
    }

    /** A mark in the trace, for commandsSince, once the lines of earlier calls are in. */
    int mark() throws InterruptedException {
        int seen = -1;
        long deadline = System.currentTimeMillis() + 5_000;
        while (System.currentTimeMillis() < deadline) {
            int now = traceSize();
            if (now == seen) {
                return now;
            }
            seen = now;
            Thread.sleep(100);
        }
        return seen;
    }

    public int traceSize() {
        synchronized (trace) {
            return trace.size();
        }
    }

    /** Trace lines so far, once the trace has been quiet for 300 ms (at most 5 s). */
    public List<String> settledTrace() throws InterruptedException {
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

    /**
     * The commands the sim decoded since mark ("B master firmware", "C slave 2
     * target 900 flag 24", ...), once the trace has been quiet for 300 ms.
     */
    public List<String> commandsSince(int mark) throws InterruptedException {
        List<String> lines = settledTrace();
        return frames(lines.subList(mark, lines.size()));
    }

    /** The commands decoded in trace lines, as commandsSince gives them. */
    public static List<String> frames(List<String> lines) {
        List<String> commands = new ArrayList<>();
        for (String line : lines) {
            Matcher m = COMMAND.matcher(line);
            if (m.find()) {
                commands.add(m.group(1));
            }
        }
        return commands;
    }

    /** Whether count commands matching pattern have been decoded since mark. */
    public boolean decodedSince(int mark, Pattern pattern, int count) {
        int found = 0;
        synchronized (trace) {
            for (String line : trace.subList(Math.min(mark, trace.size()), trace.size())) {
                Matcher m = COMMAND.matcher(line);
                if (m.find() && pattern.matcher(m.group(1)).find()) {
                    ++found;
                }
            }
        }
        return found >= count;
    }

    /** A line for a sim that may have gone already, when it needs none. */
    private void sendIfListening(String line) {
        try {
            control.write(line + "\n");
            control.flush();
        } catch (IOException e) {
            // gone: nothing to tell it
        }
    }

    /** "quit"; then SIGTERM, which still removes the link; then SIGKILL, 5 s apart. */
    @Override
    public void close() {
        sendIfListening("quit");
        try {
            for (int attempt = 0; attempt < 3 && !process.waitFor(5, TimeUnit.SECONDS); ++attempt) {
                if (attempt == 0) {
                    process.destroy();
                } else {
                    process.destroyForcibly();
                }
            }
        } catch (InterruptedException e) {
            process.destroyForcibly();
            Thread.currentThread().interrupt();
        }
    }
}
