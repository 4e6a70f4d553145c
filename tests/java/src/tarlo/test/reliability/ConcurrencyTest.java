package tarlo.test.reliability;

import static org.junit.Assert.assertEquals;
import static org.junit.Assert.assertTrue;

import java.nio.file.Path;
import java.util.ArrayList;
import java.util.List;
import java.util.regex.Matcher;
import java.util.regex.Pattern;

import org.junit.Test;

import tarlo.test.ArmProcess;
import tarlo.test.Paths;
import tarlo.test.SimProcess;

/**
 * Eight Java threads calling a mix of OrvaneArm methods at once: on the line
 * every frame is whole and answered before the next one starts, every call
 * returns or throws a specified exception, and the JVM lives on.
 */
public class ConcurrencyTest {
    private static final int THREADS = 8;
    private static final int SECONDS = 4;
    /** What the library may print during the mix. */
    private static final Pattern LIBRARY_LINE = Pattern.compile(
        "^(<< init|  about to create\\.\\.\\.|>> init|    phi -?[0-9.]+, theta -?[0-9.]+, psi -?[0-9.]+"
        + "|sorry vorn, I can't do that: (Motor timeout|No solution found"
        + "|Encoders for motor are out of range))$");
    private static final Pattern SUMMARY = Pattern.compile(
        "^@@summary calls=(\\d+) outOfRange=(\\d+) unexpected=(\\d+) longestMs=(\\d+) idleThreads=(\\d+)$");

    @Test
    public void eightThreadsNeverInterleaveFramesOrFailUnexpectedly() throws Exception {
        runCallers(0);
    }

    @Test
    public void shutdownAndInitialiseAmidTheCallsLeaveEveryCallSpecified() throws Exception {
        runCallers(3);
    }

    private static void runCallers(int restarts) throws Exception {
        Path dir = Paths.workDirectory("reliability-threads", true);
        Path link = dir.resolve("arm");
        List<String> command = new ArrayList<>(ArmProcess.jvm(ConcurrentCallers.class.getName(), false));
        command.add(Integer.toString(THREADS));
        command.add(Integer.toString(SECONDS));
        command.add(Integer.toString(restarts));
        List<String> output = new ArrayList<>();
        int status;
        List<String> trace;
        try (SimProcess sim = SimProcess.start(link, 20);
             ArmProcess callers = ArmProcess.run(command, dir, Paths.armEnvironment(link))) {
            status = collect(callers, output);
            trace = sim.settledTrace();
        } finally {
            Paths.removeDirectory(dir);
        }
        String summary = output.isEmpty() ? "" : output.get(output.size() - 1);
        Matcher m = SUMMARY.matcher(summary);
        assertTrue("no summary; output " + output, m.find());
        System.err.println(summary.substring(2) + " restarts=" + restarts);
        assertEquals(output.toString(), 0, status);
        assertEquals("unexpected exceptions: " + output, "0", m.group(3));
        assertEquals("every thread made calls: " + summary, "0", m.group(5));
        assertTrue("enough calls to mean something: " + summary, Long.parseLong(m.group(1)) > 100);
        for (String line : output.subList(0, output.size() - 1)) {
            assertTrue("unexpected output: " + line, LIBRARY_LINE.matcher(line).find());
        }
        assertOneWholeExchangeAtATime(trace);
    }

    /** Output lines until the process ends (at most a minute); its exit status. */
    private static int collect(ArmProcess child, List<String> output) throws InterruptedException {
        output.addAll(child.remainingOutput(60_000));
        assertTrue("the callers did not finish within a minute; output " + output, child.outputEnded());
        return child.exitStatus(10_000);
    }

    /**
     * Every frame the arm decoded is a known, well-formed command for it, and
     * its answer left before the next frame came: frames never overlapped.
     */
    static void assertOneWholeExchangeAtATime(List<String> trace) {
        int frames = 0;
        boolean awaitingAnswer = false;
        for (String line : trace) {
            if (line.contains("] -> ")) {
                assertTrue("a frame before the previous one was answered: " + line, !awaitingAnswer);
                assertTrue("malformed frame: " + line, !line.contains("(bad CRC)")
                           && !line.contains("(other address)") && !line.contains("  code 0x"));
                awaitingAnswer = true;
                ++frames;
            } else if (line.contains("] <- ")) {
                assertTrue("an answer without a frame: " + line, awaitingAnswer);
                awaitingAnswer = false;
            } else {
                assertTrue("the arm did not answer: " + line, !line.contains("no answer"));
            }
        }
        assertTrue("the arm saw " + frames + " frames", frames > 100);
    }
}
