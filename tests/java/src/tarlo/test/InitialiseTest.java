package tarlo.test;

import static org.junit.Assert.assertEquals;
import static org.junit.Assert.assertFalse;
import static org.junit.Assert.assertTrue;

import java.nio.file.Path;
import java.util.List;
import java.util.Map;

import org.junit.AfterClass;
import org.junit.BeforeClass;
import org.junit.Test;

/** Start and stop, and the calls made outside a started session. */
public class InitialiseTest {
    private static final List<String> INIT_LINES =
        List.of("<< init", "  about to create...", ">> init");
    private static final List<String> START_COMMANDS =
        List.of("B master firmware", "A all motors off / kind probe");

    private static Path dir;
    private static SimProcess sim;

    @BeforeClass
    public static void startSim() throws Exception {
        dir = Paths.workDirectory("init", true);
        sim = SimProcess.start(dir);
    }

    @AfterClass
    public static void stopSim() throws Exception {
        if (sim != null) {
            sim.close();
        }
    }

    private static ArmProcess driver() throws Exception {
        return ArmProcess.start(dir, Map.of("JORVANE_COM3", sim.link.toString()), false);
    }

    @Test
    public void initialisePrintsItsThreeLinesAndSendsOnlyTheStart() throws Exception {
        try (ArmProcess arm = driver()) {
            int mark = sim.mark();
            Reply init = arm.ok("initialise 3");
            assertEquals(INIT_LINES, init.output);
            assertEquals(START_COMMANDS, sim.commandsSince(mark));

            mark = sim.mark();
            Reply shutdown = arm.ok("shutdown");
            assertEquals(List.of(), shutdown.output);
            assertEquals(List.of(), sim.commandsSince(mark));

            // A fresh start after shutdown opens everything again.
            mark = sim.mark();
            assertEquals(INIT_LINES, arm.ok("initialise 3").output);
            assertEquals(START_COMMANDS, sim.commandsSince(mark));

            Reply second = arm.call("initialise 3");
            assertEquals("java.lang.IllegalStateException", second.exceptionClass);
            assertEquals(List.of(), second.output);

            arm.ok("getMotorPosition 0");
            arm.ok("shutdown");
            assertEquals("java.lang.IllegalStateException", arm.call("shutdown").exceptionClass);
        }
    }

    @Test
    public void callsOutsideAStartedSessionThrowIllegalState() throws Exception {
        String[] calls = {
            "shutdown", "getLocation", "moveTo 1 2 3", "moveToWithoutBlocking 1 2 3", "calibrate",
            "openGripper", "closeGripper", "unblock", "moveToRestingPosition", "getGripperPosition",
            "gripperClosed", "grippingSomething", "getMaximumSpeed", "setMaximumSpeed 10",
            "getMotorPosition 0", "rotateMotorTo 1 90", "rotateWristTo 90", "readSensors",
            "readProximitySensors", "readForceSensors"};
        try (ArmProcess arm = driver()) {
            int mark = sim.mark();
            for (String call : calls) {
                Reply reply = arm.call(call);
                assertEquals(call, "java.lang.IllegalStateException", reply.exceptionClass);
                assertEquals(call, "OrvaneArm is not initialised", reply.message);
                assertEquals(call, List.of(), reply.output);
            }
            arm.ok("initialise 3");
            arm.ok("shutdown");
            mark = sim.mark();
            assertEquals("java.lang.IllegalStateException", arm.call("getMotorPosition 0").exceptionClass);
            assertEquals("java.lang.IllegalStateException", arm.call("calibrate").exceptionClass);
            assertEquals(List.of(), sim.commandsSince(mark));
        }
    }

    @Test
    public void portOutsideZeroToNineIsRefusedBeforeAnythingHappens() throws Exception {
        try (ArmProcess arm = driver()) {
            for (String port : new String[] {"-1", "10", "2147483647"}) {
                Reply reply = arm.call("initialise " + port);
                assertEquals(port, "java.lang.IllegalArgumentException", reply.exceptionClass);
                assertEquals(port, List.of(), reply.output);
            }
            assertEquals(INIT_LINES, arm.ok("initialise 3").output);
        }
    }

    @Test
    public void portThatCannotOpenBecomesRuntimeExceptionAndLeavesNothingOpen() throws Exception {
        Map<String, String> env = Map.of("JORVANE_COM3", sim.link.toString(), "JORVANE_COM4",
                                         dir.resolve("no-such-device").toString());
        try (ArmProcess arm = ArmProcess.start(dir, env, false)) {
            Reply reply = arm.call("initialise 4");
            assertEquals("java.lang.RuntimeException", reply.exceptionClass);
            assertTrue(reply.message, reply.message.startsWith("Cannot open port '"));
            assertEquals(List.of("<< init"), reply.output);
            assertEquals("java.lang.IllegalStateException", arm.call("getMotorPosition 0").exceptionClass);
            assertEquals(INIT_LINES, arm.ok("initialise 3").output);
        }
    }

    @Test
    public void silentArmBecomesRuntimeExceptionAndAFreshStartWorks() throws Exception {
        try (ArmProcess arm = driver()) {
            sim.control("fault silent");
            Reply reply;
            try {
                reply = arm.call("initialise 3");
            } finally {
                sim.control("faults");
            }
            assertEquals("java.lang.RuntimeException", reply.exceptionClass);
            assertTrue(reply.message, reply.message.startsWith("Cannot read all data from '"));
            assertEquals(List.of("<< init"), reply.output);
            assertEquals("java.lang.IllegalStateException", arm.call("unblock").exceptionClass);
            assertEquals(INIT_LINES, arm.ok("initialise 3").output);
        }
    }

    @Test
    public void lostLineIsPrintedDuringMovesAndThrownElsewhere() throws Exception {
        try (ArmProcess arm = driver()) {
            arm.ok("initialise 3");
            sim.control("fault silent");
            try {
                for (String call : new String[] {"getMotorPosition 0", "getLocation", "readSensors"}) {
                    Reply reply = arm.call(call);
                    assertEquals(call, "java.lang.RuntimeException", reply.exceptionClass);
                    assertEquals(call, "Cannot read all data from 'COM3'", reply.message);
                }
                for (String call : new String[] {"rotateMotorTo 1 90", "moveTo 300 0 150",
                                                 "moveToWithoutBlocking 300 0 150"}) {
                    Reply reply = arm.call(call);
                    assertTrue(call + ": " + reply, reply.ok);
                    assertEquals(call, List.of("sorry vorn, I can't do that: Cannot read all data from 'COM3'"),
                                 reply.output);
                }
            } finally {
                sim.control("faults");
            }
            arm.ok("getMotorPosition 0");
        }
    }

    @Test
    public void missingConfigurationPrintsFourLinesAndEndsWithStatus255() throws Exception {
        Path empty = Paths.workDirectory("noconfig", false);
        try (ArmProcess arm =
                 ArmProcess.start(empty, Map.of("JORVANE_COM3", sim.link.toString()), false)) {
            int mark = sim.mark();
            Reply reply = arm.call("initialise 3");
            assertFalse("the process must end: " + reply, reply.finished);
            assertEquals(List.of("<< init", "  about to create...", "EXCEPTION: config file orvane5W.cfg",
                                 "Cannot open configuration file 'orvane5W.cfg'"),
                         reply.output);
            assertEquals(255, arm.exitStatus(10_000));
            // The port was opened and the protocol started before the file was looked for.
            assertEquals(List.of("B master firmware"), sim.commandsSince(mark));
        }
    }
}
