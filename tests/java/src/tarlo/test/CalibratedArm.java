package tarlo.test;

import static org.junit.Assert.assertEquals;
import static org.junit.Assert.assertTrue;

import java.nio.file.Path;
import java.util.List;
import java.util.Map;

/** A sim and a driver with the arm initialised and calibrated, shared by one test class. */
final class CalibratedArm implements AutoCloseable {
    /** encoderPositionAfter of motors 0 to 4 in the sample configuration. */
    static final int[] START_POSITIONS = {15833, 11500, 10500, 9000, 10000};

    final SimProcess sim;
    final ArmProcess arm;
    final Reply calibration;
    /** Motor positions the library read right after calibration. */
    final int[] calibratedPositions = new int[5];

    private CalibratedArm(SimProcess sim, ArmProcess arm, Reply calibration) {
        this.sim = sim;
        this.arm = arm;
        this.calibration = calibration;
    }

    static CalibratedArm start(String name) throws Exception {
        Path dir = Paths.workDirectory(name, true);
        SimProcess sim = SimProcess.start(dir);
        ArmProcess arm = ArmProcess.start(dir, Map.of("JORVANE_COM3", sim.link.toString()), false);
        arm.ok("initialise 3");
        Reply calibration = arm.ok("calibrate");
        CalibratedArm fixture = new CalibratedArm(sim, arm, calibration);
        for (int m = 0; m < 5; m++) {
            fixture.calibratedPositions[m] = fixture.position(m);
        }
        return fixture;
    }

    int position(int motor) throws Exception {
        return Integer.parseInt(arm.ok("getMotorPosition " + motor).result);
    }

    /** Waits until every motor of the sim is within 99 counts of its target. */
    void awaitArrival(long limitMs) throws Exception {
        long deadline = System.currentTimeMillis() + limitMs;
        while (System.currentTimeMillis() < deadline) {
            if (arrived(sim.motors())) {
                return;
            }
            Thread.sleep(100);
        }
        throw new AssertionError("the arm did not arrive within " + limitMs + " ms");
    }

    static boolean arrived(List<SimProcess.Motor> motors) {
        for (SimProcess.Motor m : motors) {
            if (Math.abs(m.encoder - m.target) >= 100) {
                return false;
            }
        }
        return true;
    }

    static void assertRefusal(String message, Reply reply) {
        assertTrue(reply.toString(), reply.ok);
        assertEquals(List.of("sorry vorn, I can't do that: " + message), reply.output);
    }

    @Override
    public void close() {
        try {
            arm.close();
        } finally {
            sim.close();
        }
    }
}
