package tarlo.test.reliability;

import static org.junit.Assert.assertEquals;
import static org.junit.Assert.assertTrue;

import java.nio.file.Path;
import java.util.List;
import java.util.regex.Pattern;

import org.junit.After;
import org.junit.Before;
import org.junit.Test;

import tarlo.test.ArmProcess;
import tarlo.test.Paths;
import tarlo.test.Reply;
import tarlo.test.SimProcess;

/**
 * The USB adapter pulled out during a calibration and during a blocking
 * Cartesian move, and the arm gone quiet during a calibration: the call ends
 * in time, the JVM lives on, and shutdown then initialise on the same port
 * gives a working arm once a new one is on the line.
 */
public class LostLineTest {
    private static final long ENDS_WITHIN_MS = 3_000;
    private static final long CALL_LIMIT_MS = 30_000;
    private static final List<String> INIT_LINES =
        List.of("<< init", "  about to create...", ">> init");
    private static final Pattern SEARCHING = Pattern.compile("^C slave \\d+ declare -?31000 flag 8$");
    private static final Pattern STATE_READ = Pattern.compile("^D slave \\d+ state$");
    private static final Pattern TARGET = Pattern.compile("^C slave \\d+ target -?\\d+ flag 24$");
    private static final Pattern ARM_WAIT_POLL = Pattern.compile("^N all status$");

    /** Where calibration leaves the sample arm's motors: every Cartesian target is reachable. */
    private static final int[] CALIBRATED_START = {15833, 11500, 10500, 9000, 10000};

    private Path dir;
    private Path link;
    private SimProcess sim;
    private ArmProcess arm;

    @Before
    public void start() throws Exception {
        dir = Paths.workDirectory("reliability-lostline", true);
        link = dir.resolve("arm");
        // Real time: moves and the stop search take seconds, so the loss comes mid-wait.
        sim = startSim(1);
        arm = ArmProcess.onLink(dir, link, false).withCallLimit(CALL_LIMIT_MS);
        assertEquals(INIT_LINES, arm.ok("initialise 3").output);
    }

    @After
    public void stop() {
        if (arm != null) {
            arm.close();
        }
        if (sim != null) {
            sim.close();
        }
        Paths.removeDirectory(dir);
    }

    private SimProcess startSim(double timeFactor) throws Exception {
        SimProcess started = SimProcess.start(link, timeFactor);
        for (int motor = 0; motor < CALIBRATED_START.length; ++motor) {
            started.control("position " + motor + " " + CALIBRATED_START[motor]);
        }
        return started;
    }

    /** Sends command, waits until the trace shows it inside its wait, loses the line. */
    private Reply loseLineDuring(String command, Pattern first, Pattern then,
                                 boolean unplug) throws Exception {
        int mark = sim.traceSize();
        arm.send(command);
        long deadline = System.currentTimeMillis() + 10_000;
        while (!(sim.decodedSince(mark, first, 1) && sim.decodedSince(mark, then, 3))) {
            assertTrue("'" + command + "' never reached its wait", System.currentTimeMillis() < deadline);
            Thread.sleep(20);
        }
        long lostAt = System.nanoTime();
        if (unplug) {
            sim.unplug();
        } else {
            sim.control("fault silent");
        }
        Reply reply = arm.await(command, 20_000);
        assertTrue("the JVM must survive: " + reply, reply.finished);
        long tookMs = (reply.endNanos - lostAt) / 1_000_000;
        assertTrue("'" + command + "' ended " + tookMs + " ms after the loss: " + reply,
                   tookMs < ENDS_WITHIN_MS);
        return reply;
    }

    private static void assertThrewNamingThePort(Reply reply) {
        assertEquals(reply.toString(), "java.lang.RuntimeException", reply.exceptionClass);
        assertTrue(reply.toString(), reply.message.contains("'COM3'"));
        assertEquals(List.of(), reply.output);
    }

    private static void assertRefusedNamingThePort(Reply reply) {
        assertTrue(reply.toString(), reply.ok);
        assertEquals(reply.toString(), 1, reply.output.size());
        String line = reply.output.get(0);
        assertTrue(line, line.startsWith("sorry vorn, I can't do that: ") && line.contains("'COM3'"));
    }

    /** After an unplugged adapter: calls fail fast, then a fresh start on a new arm works. */
    private void recoverFromUnplugged() throws Exception {
        assertThrewNamingThePort(arm.call("getMotorPosition 0", ENDS_WITHIN_MS));
        assertRefusedNamingThePort(arm.call("rotateMotorTo 1 90", ENDS_WITHIN_MS));
        arm.ok("shutdown");

        Reply nothingThere = arm.call("initialise 3");
        assertEquals(nothingThere.toString(), "java.lang.RuntimeException", nothingThere.exceptionClass);
        assertTrue(nothingThere.message, nothingThere.message.startsWith("Cannot open port 'COM3'"));
        assertEquals("java.lang.IllegalStateException", arm.call("unblock").exceptionClass);

        sim = startSim(50);
        assertEquals(INIT_LINES, arm.ok("initialise 3").output);
        assertWorking();
    }

    private void assertWorking() throws Exception {
        int mark = sim.traceSize();
        arm.ok("getMotorPosition 0");
        arm.ok("readSensors");
        arm.ok("getLocation");
        assertEquals(List.of(), arm.ok("moveToWithoutBlocking 324 0 190").output);
        List<String> trace = sim.settledTrace();
        List<String> frames = SimProcess.frames(trace.subList(mark, trace.size()));
        assertTrue(frames.toString(), frames.stream().filter(f -> TARGET.matcher(f).find()).count() == 5);
    }

    @Test
    public void adapterPulledDuringCalibrationThrowsAndAFreshStartWorks() throws Exception {
        assertThrewNamingThePort(loseLineDuring("calibrate", SEARCHING, STATE_READ, true));
        recoverFromUnplugged();
    }

    @Test
    public void adapterPulledDuringABlockingMoveIsRefusedAndAFreshStartWorksTwice() throws Exception {
        assertRefusedNamingThePort(loseLineDuring("moveTo 324 0 190", TARGET, ARM_WAIT_POLL, true));
        recoverFromUnplugged();
        // The same JVM survives a second loss as well.
        sim.control("timefactor 1");
        assertRefusedNamingThePort(loseLineDuring("moveTo 250 0 250", TARGET, ARM_WAIT_POLL, true));
        recoverFromUnplugged();
        assertEquals(0, arm.exit());
    }

    @Test
    public void noisyLineDuringInitialiseThrowsInsteadOfEndingTheJvm() throws Exception {
        arm.ok("shutdown");
        // Every attempt at the motor-kind probe answered with a bad CRC.
        sim.control("fault crc A 4");
        Reply reply = arm.call("initialise 3");
        assertTrue("the JVM must survive: " + reply, reply.finished);
        assertEquals(reply.toString(), "java.lang.RuntimeException", reply.exceptionClass);
        assertEquals("CRC check failed", reply.message);
        assertEquals(List.of("<< init", "  about to create..."), reply.output);
        assertEquals("java.lang.IllegalStateException", arm.call("getMotorPosition 0").exceptionClass);
        assertEquals(INIT_LINES, arm.ok("initialise 3").output);
        arm.ok("getMotorPosition 0");
    }

    @Test
    public void armSilentDuringCalibrationThrowsAndTheSessionGoesOn() throws Exception {
        Reply reply = loseLineDuring("calibrate", SEARCHING, STATE_READ, false);
        assertThrewNamingThePort(reply);
        assertTrue(reply.message, reply.message.startsWith("Cannot read all data from 'COM3'"));
        sim.control("faults clear");
        // The interrupted calibration left a motor anywhere: calibrating again is the way on.
        sim.control("timefactor 200");
        arm.ok("calibrate");
        assertWorking();
    }
}
