package tarlo.test.reliability;

import static org.junit.Assert.assertEquals;
import static org.junit.Assert.assertTrue;

import java.nio.file.Path;
import java.util.ArrayList;
import java.util.List;

import org.junit.AfterClass;
import org.junit.BeforeClass;
import org.junit.Test;

import tarlo.test.ArmProcess;
import tarlo.test.Paths;
import tarlo.test.Reply;
import tarlo.test.SimProcess;

/**
 * Every exported method given what a careless or hostile caller might pass:
 * NaN and infinities, the extreme ints, null, sensor arrays of odd lengths.
 * Each gets a clear Java exception or the specified refusal, nothing reaches
 * a motor, and the JVM lives on.
 */
public class HostileInputTest {
    private static final String IAE = "java.lang.IllegalArgumentException";
    private static final String NPE = "java.lang.NullPointerException";
    private static final String IOOBE = "java.lang.IndexOutOfBoundsException";
    private static final String ISE = "java.lang.IllegalStateException";
    private static final String OOR = "tarlo.OrvaneOutOfRangeException";
    /** The call between two cases, so that each case's frames can be told apart. */
    private static final String MARKER = "getMotorPosition 0";
    private static final String MARKER_FRAME = "D slave 1 state";
    private static final long CALL_LIMIT_MS = 30_000;

    private static Path dir;
    private static SimProcess sim;

    @BeforeClass
    public static void startSim() throws Exception {
        dir = Paths.workDirectory("reliability-hostile", true);
        sim = SimProcess.start(dir.resolve("arm"), 20);
        sim.control("sensors 0 100 101 102 103 104 105 106 107 108 109 110 111 112 113 114 115");
    }

    @AfterClass
    public static void stopSim() {
        if (sim != null) {
            sim.close();
        }
        Paths.removeDirectory(dir);
    }

    /** Runs each {call, exception class} case between markers; none may send a frame of its own. */
    private static void assertRefusedBeforeSending(ArmProcess arm, String[][] cases) throws Exception {
        int mark = sim.traceSize();
        arm.ok(MARKER);
        for (String[] c : cases) {
            Reply reply = arm.call(c[0]);
            assertTrue(c[0] + ": the JVM must survive", reply.finished);
            assertEquals(c[0] + ": " + reply, c[1], reply.exceptionClass);
            assertEquals(c[0] + " prints nothing", List.of(), reply.output);
            arm.ok(MARKER);
        }
        List<String> trace = sim.settledTrace();
        List<String> frames = SimProcess.frames(trace.subList(mark, trace.size()));
        List<String> caseFrames = new ArrayList<>();
        int caseIndex = -1;
        for (String frame : frames) {
            if (frame.equals(MARKER_FRAME)) {
                ++caseIndex;
            } else {
                caseFrames.add((caseIndex >= 0 && caseIndex < cases.length ? cases[caseIndex][0] : "?")
                               + ": " + frame);
            }
        }
        assertEquals("frames sent by refused calls", List.of(), caseFrames);
        assertEquals(frames.toString(), cases.length + 1, frames.size());
    }

    @Test
    public void nonFiniteExtremeAndNullArgumentsAreRefusedBeforeSending() throws Exception {
        String[][] cases = {
            {"setMaximumSpeed NaN", IAE},
            {"setMaximumSpeed Infinity", IAE},
            {"setMaximumSpeed -Infinity", IAE},
            {"setMaximumSpeed 1e300", IAE},
            {"setMaximumSpeed -32769", IAE},
            {"setMaximumSpeed 32768", IAE},
            // A motor takes one byte of its limit: -1 would reach it as 255, its fastest.
            {"setMaximumSpeed -1", IAE},
            {"setMaximumSpeed 256", IAE},
            {"setMaximumSpeed 300", IAE},
            {"moveTo NaN 0 100", IAE},
            {"moveTo 300 NaN 100", IAE},
            {"moveTo 300 0 Infinity", IAE},
            {"moveTo -Infinity -Infinity -Infinity", IAE},
            {"moveToWithoutBlocking NaN NaN NaN", IAE},
            {"moveToWithoutBlocking 300 -Infinity 100", IAE},
            {"moveTo null", NPE},
            {"moveToWithoutBlocking null", NPE},
            // Finite radians that saturate the encoder conversion: the motor's range refuses them.
            {"rotateMotorTo 0 2147483647", OOR},
            {"rotateMotorTo 0 -2147483648", OOR},
            {"rotateMotorTo 2 1000000", OOR},
            {"rotateMotorTo 4 -1000000", OOR},
            {"rotateWristTo 2147483647", OOR},
            {"rotateWristTo -2147483648", OOR},
            {"rotateMotorTo 2147483647 0", IOOBE},
            {"rotateMotorTo -2147483648 0", IOOBE},
            {"rotateMotorTo 5 90", IOOBE},
            {"rotateMotorTo -1 90", IOOBE},
            {"getMotorPosition 2147483647", IOOBE},
            {"getMotorPosition -2147483648", IOOBE},
            {"getMotorPosition 5", IOOBE},
            {"getMotorPosition -1", IOOBE},
            {"initialise 2147483647", ISE},
            {"initialise -2147483648", ISE}};
        try (ArmProcess arm = ArmProcess.onLink(dir, sim.link, false).withCallLimit(CALL_LIMIT_MS)) {
            arm.ok("initialise 3");
            assertRefusedBeforeSending(arm, cases);
            assertEquals(0, arm.exit());
        }
    }

    @Test
    public void portsOutsideZeroToNineAreRefusedBeforeOpening() throws Exception {
        String[][] cases = {
            {"initialise 2147483647", IAE},
            {"initialise -2147483648", IAE},
            {"initialise -1", IAE},
            {"initialise 10", IAE}};
        try (ArmProcess arm = ArmProcess.onLink(dir, sim.link, false).withCallLimit(CALL_LIMIT_MS)) {
            int mark = sim.traceSize();
            for (String[] c : cases) {
                Reply reply = arm.call(c[0]);
                assertEquals(c[0] + ": " + reply, c[1], reply.exceptionClass);
                assertEquals(c[0] + " prints nothing", List.of(), reply.output);
            }
            List<String> trace = sim.settledTrace();
            assertEquals(List.of(), SimProcess.frames(trace.subList(mark, trace.size())));
            arm.ok("initialise 3");
            arm.ok(MARKER);
        }
    }

    @Test
    public void hugeFiniteLocationsCommandNoMotor() throws Exception {
        String[] calls = {"moveTo 1e308 1e308 1e308", "moveTo -1e308 0 1e308",
                          "moveToWithoutBlocking 1e308 -1e308 0", "moveTo 4.9e-324 0 -1e200"};
        try (ArmProcess arm = ArmProcess.onLink(dir, sim.link, false).withCallLimit(CALL_LIMIT_MS)) {
            arm.ok("initialise 3");
            int mark = sim.traceSize();
            for (String call : calls) {
                Reply reply = arm.call(call);
                boolean refused = reply.ok && reply.output.size() == 1
                    && reply.output.get(0).startsWith("sorry vorn, I can't do that: ");
                assertTrue(call + ": " + reply, refused || OOR.equals(reply.exceptionClass));
            }
            List<String> trace = sim.settledTrace();
            for (String frame : SimProcess.frames(trace.subList(mark, trace.size()))) {
                assertEquals("only position reads: " + frame, "N all positions", frame);
            }
            assertEquals(0, arm.exit());
        }
    }

    /** A shadow TarloSensorReading with the given array lengths (negative: null) filled with -7. */
    private static ArmProcess shadowed(int left, int right) throws Exception {
        return ArmProcess.onLink(dir, sim.link, true, "-Dtarlo.test.leftLength=" + left,
                                 "-Dtarlo.test.rightLength=" + right, "-Dtarlo.test.fill=-7")
            .withCallLimit(CALL_LIMIT_MS);
    }

    @Test
    public void sensorArraysOfOddLengthsGetWhatFitsOrANullPointerException() throws Exception {
        String[][] cases = {
            // left length, right length, call, result or exception class
            {"0", "1", "readSensors", "left=[] right=[108]"},
            {"0", "1", "readProximitySensors", "left=[] right=[39]"},
            {"0", "1", "readForceSensors", "left=[] right=[114]"},
            {"1", "12", "readForceSensors", "left=[106] right=[114,115,-7,-7,-7,-7,-7,-7,-7,-7,-7,-7]"},
            {"-1", "8", "readSensors", NPE},
            {"8", "-1", "readProximitySensors", NPE},
            {"-1", "-1", "readForceSensors", NPE}};
        for (String[] c : cases) {
            String what = c[2] + " with arrays of " + c[0] + " and " + c[1];
            try (ArmProcess arm = shadowed(Integer.parseInt(c[0]), Integer.parseInt(c[1]))) {
                arm.ok("initialise 3");
                int mark = sim.traceSize();
                Reply reply = arm.call(c[2]);
                if (c[3].startsWith("java.")) {
                    assertEquals(what + ": " + reply, c[3], reply.exceptionClass);
                } else {
                    assertTrue(what + ": " + reply, reply.ok);
                    assertEquals(what, c[3], reply.result);
                }
                List<String> trace = sim.settledTrace();
                assertEquals(what, List.of("E controller 15 readings"),
                             SimProcess.frames(trace.subList(mark, trace.size())));
                arm.ok(MARKER);
                assertEquals(what, 0, arm.exit());
            }
        }
    }
}
