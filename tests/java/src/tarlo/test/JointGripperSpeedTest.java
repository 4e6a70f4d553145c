package tarlo.test;

import static org.junit.Assert.assertEquals;
import static org.junit.Assert.assertTrue;

import java.util.ArrayList;
import java.util.List;

import org.junit.AfterClass;
import org.junit.BeforeClass;
import org.junit.Test;

/** Calibration, joint moves, gripper and speed on a calibrated virtual arm. */
public class JointGripperSpeedTest {
    private static CalibratedArm fixture;
    private static SimProcess sim;
    private static ArmProcess arm;

    @BeforeClass
    public static void calibrate() throws Exception {
        fixture = CalibratedArm.start("joints");
        sim = fixture.sim;
        arm = fixture.arm;
        // Slow enough that a far joint move cannot arrive within one poll.
        sim.control("timefactor 5");
    }

    @AfterClass
    public static void stop() throws Exception {
        if (fixture != null) {
            fixture.close();
        }
    }

    @Test
    public void calibrationLeavesEveryMotorAtItsStartPosition() throws Exception {
        assertEquals(List.of(), fixture.calibration.output);
        for (int m = 0; m < 5; m++) {
            assertEquals("motor " + m, CalibratedArm.START_POSITIONS[m],
                         fixture.calibratedPositions[m], 100);
        }
    }

    @Test
    public void farJointMovePrintsMotorTimeoutAfterOnePollAndTheMotorGoesOn() throws Exception {
        // Motor 1: 100 counts a degree, 500 at -20 degrees.
        int degrees = fixture.position(1) > 8500 ? 30 : 140;
        int target = (degrees + 20) * 100 + 500;
        int mark = sim.mark();
        Reply reply = arm.call("rotateMotorTo 1 " + degrees);
        CalibratedArm.assertRefusal("Motor timeout", reply);
        assertTrue("one poll of 200 ms: " + reply, reply.millis >= 180 && reply.millis < 1000);
        assertTrue(sim.commandsSince(mark).contains("C slave 2 target " + target + " flag 24"));
        fixture.awaitArrival(20_000);
        assertEquals(target, fixture.position(1), 100);

        // Already there: one reading, no refusal.
        Reply again = arm.ok("rotateMotorTo 1 " + degrees);
        assertEquals(List.of(), again.output);
    }

    @Test
    public void outOfRangeJointTargetsThrowAndSendNothing() throws Exception {
        String[] calls = {"rotateMotorTo 1 -40", "rotateMotorTo 1 200", "rotateMotorTo 0 2147483647",
                          "rotateMotorTo 2 -2147483648", "rotateWristTo 400"};
        int mark = sim.mark();
        for (String call : calls) {
            Reply reply = arm.call(call);
            assertEquals(call, "tarlo.OrvaneOutOfRangeException", reply.exceptionClass);
            assertEquals(call, List.of(), reply.output);
        }
        assertEquals(List.of(), sim.commandsSince(mark));
    }

    @Test
    public void motorIndexOutsideTheArmIsRefusedBeforeSending() throws Exception {
        String[] calls = {"getMotorPosition 5", "getMotorPosition -1", "rotateMotorTo 5 10",
                          "rotateMotorTo -1 10", "rotateMotorTo 2147483647 0"};
        int mark = sim.mark();
        for (String call : calls) {
            Reply reply = arm.call(call);
            assertEquals(call, "java.lang.IndexOutOfBoundsException", reply.exceptionClass);
            assertTrue(call + ": " + reply.message, reply.message.contains("not on this arm"));
        }
        assertEquals(List.of(), sim.commandsSince(mark));
    }

    @Test
    public void gripperCountsAsClosedBelow5165() throws Exception {
        int[][] cases = {{5164, 1}, {5165, 0}, {1000, 1}, {10000, 0}};
        for (int[] c : cases) {
            sim.setPosition(4, c[0]);
            assertEquals(Integer.toString(c[0]), arm.ok("getGripperPosition").result);
            assertEquals("at " + c[0], Boolean.toString(c[1] == 1), arm.ok("gripperClosed").result);
        }
    }

    @Test
    public void gripperCommandsGoOutWithoutWaiting() throws Exception {
        int mark = sim.mark();
        Reply open = arm.ok("openGripper");
        Reply close = arm.ok("closeGripper");
        assertEquals(List.of(), open.output);
        assertEquals(List.of(), close.output);
        // Waiting would take seconds: the gripper travels 9000 counts.
        assertTrue("no wait: " + open, open.millis < 1000);
        assertEquals(List.of("C slave 5 target 10000 flag 24", "C slave 5 target 1000 flag 24"),
                     sim.commandsSince(mark));
    }

    @Test
    public void speedIsTruncatedToAWholeNumberForEveryMotor() throws Exception {
        int mark = sim.mark();
        arm.ok("setMaximumSpeed 30.9");
        assertEquals("30.0", arm.ok("getMaximumSpeed").result);
        List<String> expected = new ArrayList<>();
        for (int slave = 1; slave <= 5; slave++) {
            expected.add("S slave " + slave + " speed limits 30 30");
        }
        assertEquals(expected, sim.commandsSince(mark));
    }

    @Test
    public void speedsWithoutAnInt16ValueAreRefusedBeforeSending() throws Exception {
        arm.ok("setMaximumSpeed 30");
        int mark = sim.mark();
        for (String speed : new String[] {"NaN", "Infinity", "-Infinity", "32768", "-32769", "1e300"}) {
            Reply reply = arm.call("setMaximumSpeed " + speed);
            assertEquals(speed, "java.lang.IllegalArgumentException", reply.exceptionClass);
        }
        assertEquals(List.of(), sim.commandsSince(mark));
        assertEquals("30.0", arm.ok("getMaximumSpeed").result);
        arm.ok("setMaximumSpeed 80");
    }

    @Test
    public void restingPositionClosesTheGripperAndCommandsFourJointsApart() throws Exception {
        fixture.awaitArrival(20_000);
        int mark = sim.mark();
        Reply reply = arm.ok("moveToRestingPosition");
        List<String> targets = new ArrayList<>();
        for (String command : sim.commandsSince(mark)) {
            if (command.startsWith("C slave")) {
                targets.add(command);
            }
        }
        // 180, 127, 53 and 180 degrees in each joint's encoder counts.
        assertEquals(List.of("C slave 5 target 1000 flag 24", "C slave 1 target 833 flag 24",
                             "C slave 2 target 15200 flag 24", "C slave 3 target 14200 flag 24",
                             "C slave 4 target 9000 flag 24"),
                     targets);
        for (String line : reply.output) {
            assertEquals("sorry vorn, I can't do that: Motor timeout", line);
        }
        assertTrue("the far joints time out one by one: " + reply,
                   reply.output.size() >= 2 && reply.millis >= 180L * reply.output.size());
        fixture.awaitArrival(30_000);
    }

    @Test
    public void unblockHoldsEveryMotorWhereItStands() throws Exception {
        fixture.awaitArrival(20_000);
        // Motor 2: 100 counts a degree, 18000 at 15 degrees, counting down.
        int degrees = fixture.position(2) > 9000 ? 30 : 150;
        int target = (15 - degrees) * 100 + 18000;
        arm.call("rotateMotorTo 2 " + degrees);
        arm.ok("unblock");
        List<SimProcess.Motor> motors = sim.motors();
        Thread.sleep(500);
        List<SimProcess.Motor> later = sim.motors();
        for (int m = 0; m < motors.size(); m++) {
            assertEquals("motor " + m + " keeps still", motors.get(m).encoder, later.get(m).encoder, 30);
        }
        assertTrue("motor 2 stopped short of its target",
                   Math.abs(later.get(2).encoder - target) > 500);
    }
}
