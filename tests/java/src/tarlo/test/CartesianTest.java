package tarlo.test;

import static org.junit.Assert.assertEquals;
import static org.junit.Assert.assertFalse;
import static org.junit.Assert.assertTrue;

import java.util.List;
import java.util.regex.Matcher;
import java.util.regex.Pattern;

import org.junit.AfterClass;
import org.junit.BeforeClass;
import org.junit.Test;

/** Location, Cartesian moves and calls from two threads, on a calibrated arm. */
public class CartesianTest {
    private static final String NO_ORIENTATION = "    phi 0.000000, theta 0.000000, psi 0.000000";
    // Azimuth 187.5 degrees: joint 1 stops at 185.
    private static final String BEYOND_JOINT_ONE = "-321.2 -42.3 190";

    private static CalibratedArm fixture;
    private static SimProcess sim;
    private static ArmProcess arm;

    @BeforeClass
    public static void calibrate() throws Exception {
        fixture = CalibratedArm.start("cartesian");
        sim = fixture.sim;
        arm = fixture.arm;
    }

    @AfterClass
    public static void stop() throws Exception {
        if (fixture != null) {
            fixture.close();
        }
    }

    private static double[] location() throws Exception {
        Reply reply = arm.ok("getLocation");
        assertEquals(List.of(NO_ORIENTATION), reply.output);
        String[] xyz = reply.result.trim().split(" ");
        return new double[] {Double.parseDouble(xyz[0]), Double.parseDouble(xyz[1]),
                             Double.parseDouble(xyz[2])};
    }

    private static void assertLocation(double x, double y, double z, double[] actual) {
        assertEquals("x", x, actual[0], 2.0);
        assertEquals("y", y, actual[1], 2.0);
        assertEquals("z", z, actual[2], 2.0);
    }

    private static List<String> targetsSince(int mark) throws Exception {
        List<String> targets = new java.util.ArrayList<>();
        for (String command : sim.commandsSince(mark)) {
            if (command.startsWith("C slave")) {
                targets.add(command);
            }
        }
        return targets;
    }

    @Test
    public void locationOfTheCalibratedArm() throws Exception {
        sim.control("timefactor 50");
        arm.ok("moveTo 324 0 190");
        // Upper arm (190) straight up, fore arm (139 + 185) level, pointing along x.
        fixture.awaitArrival(20_000);
        assertLocation(324, 0, 190, location());
    }

    @Test
    public void moveToReturnsOnlyOnceEveryMotorHasArrived() throws Exception {
        sim.control("timefactor 10");
        int mark = sim.mark();
        Reply reply = arm.ok("moveTo 300 0 150");
        assertEquals(List.of(), reply.output);
        List<SimProcess.Motor> motors = sim.motors();
        assertTrue("arrived on return: " + reply, CalibratedArm.arrived(motors));
        assertEquals(5, targetsSince(mark).size());
        assertLocation(300, 0, 150, location());
        // Motors 3 and 4 take no part in the position and keep theirs.
        assertEquals(fixture.position(3), motors.get(3).target, 100);
    }

    @Test
    public void moveToWithoutBlockingReturnsWhileTheArmMoves() throws Exception {
        sim.control("timefactor 50");
        arm.ok("moveTo 250 0 250");
        sim.control("timefactor 2");
        Reply reply = arm.ok("moveToWithoutBlocking 330 0 120");
        assertEquals(List.of(), reply.output);
        assertFalse("still moving after the call", CalibratedArm.arrived(sim.motors()));
        assertTrue("returned at once: " + reply, reply.millis < 1000);
        sim.control("timefactor 50");
        fixture.awaitArrival(20_000);
        assertLocation(330, 0, 120, location());
    }

    @Test
    public void outOfRangePoseThrowsWhenBlockingAndIsPrintedWhenNot() throws Exception {
        int mark = sim.mark();
        Reply blocking = arm.call("moveTo " + BEYOND_JOINT_ONE);
        assertEquals("tarlo.OrvaneOutOfRangeException", blocking.exceptionClass);
        assertEquals(List.of(), blocking.output);
        Reply notBlocking = arm.call("moveToWithoutBlocking " + BEYOND_JOINT_ONE);
        CalibratedArm.assertRefusal("Encoders for motor are out of range", notBlocking);
        assertEquals(List.of(), targetsSince(mark));
    }

    @Test
    public void unreachablePoseIsPrintedAndCommandsNoMotor() throws Exception {
        int mark = sim.mark();
        for (String call : new String[] {"moveTo 1000 0 0", "moveToWithoutBlocking 0 0 0"}) {
            CalibratedArm.assertRefusal("No solution found", arm.call(call));
        }
        assertEquals(List.of(), targetsSince(mark));
    }

    @Test
    public void crashDuringABlockingMoveIsPrinted() throws Exception {
        sim.control("timefactor 50");
        arm.ok("moveTo 324 0 190");
        // Azimuth 30 degrees sends joint 1 from 15833 down to 13333, through the obstacle.
        sim.control("obstacle 0 14500");
        try {
            CalibratedArm.assertRefusal("Motor crashed", arm.call("moveTo 280.6 162 190"));
        } finally {
            sim.control("obstacle 0 off");
        }
        arm.ok("moveTo 324 0 190");
    }

    @Test
    public void locationsWithoutNumbersOrWithoutObjectAreRefusedBeforeSending() throws Exception {
        String[][] cases = {
            {"moveTo NaN 0 100", "java.lang.IllegalArgumentException"},
            {"moveTo 300 Infinity 100", "java.lang.IllegalArgumentException"},
            {"moveToWithoutBlocking 300 0 -Infinity", "java.lang.IllegalArgumentException"},
            {"moveTo null", "java.lang.NullPointerException"},
            {"moveToWithoutBlocking null", "java.lang.NullPointerException"}};
        int mark = sim.mark();
        for (String[] c : cases) {
            Reply reply = arm.call(c[0]);
            assertEquals(c[0], c[1], reply.exceptionClass);
            assertEquals(c[0], List.of(), reply.output);
        }
        assertEquals(List.of(), sim.commandsSince(mark));
    }

    @Test
    public void aSecondThreadWaitsForABlockingMove() throws Exception {
        sim.control("timefactor 50");
        arm.ok("moveTo 324 0 190");
        sim.control("timefactor 4");
        Reply reply = arm.ok("concurrently moveTo 250 0 250 | getMotorPosition 1");
        Matcher m = Pattern.compile("firstEnd=(\\d+) secondEnd=(\\d+) first=ok  second=ok (-?\\d+)")
                        .matcher(reply.result);
        assertTrue(reply.result, m.find());
        long firstEnd = Long.parseLong(m.group(1));
        long secondEnd = Long.parseLong(m.group(2));
        assertTrue("the move takes a while: " + reply, firstEnd > 500);
        assertTrue("the read waited for the move: " + reply, secondEnd >= firstEnd);
        assertEquals(List.of(), reply.output);
        sim.control("timefactor 50");
    }
}
