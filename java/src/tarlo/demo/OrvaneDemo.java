package tarlo.demo;

import java.util.Arrays;

import tarlo.OrvaneArm;
import tarlo.OrvaneLocation;
import tarlo.OrvaneOutOfRangeException;
import tarlo.TarloSensorReading;

/**
 * A tour of the arm: start, calibrate, turn joints, work the gripper, read
 * the sensors, read the location, make a Cartesian move, stop.
 *
 * <p>Usage: {@code OrvaneDemo [port]} (default 3), run in a directory holding
 * orvane5W.cfg.
 */
public final class OrvaneDemo {
    private static final long ARRIVAL_LIMIT_MS = 20_000;
    private static final long POLL_MS = 250;

    private OrvaneDemo() {}

    /**
     * Runs the tour on the port given, or port 3.
     *
     * @param args the port's number, optional
     * @throws Exception whatever ends the tour early; once initialised, the arm is shut down first
     */
    public static void main(String[] args) throws Exception {
        int port = args.length > 0 ? Integer.parseInt(args[0]) : 3;

        say("initialising the arm on port " + port);
        OrvaneArm.initialise(port);
        try {
            calibrate();
            turnJoints();
            workGripper();
            readSensors();
            moveCartesian();
        } finally {
            say("shutting down");
            OrvaneArm.shutdown();
        }
        say("done");
    }

    private static void calibrate() throws InterruptedException {
        say("calibrating: every motor drives to its mechanical stop, sets its zero there"
            + " and moves to its start position");
        Thread talker = new Thread(() -> {
            long start = System.nanoTime();
            try {
                while (true) {
                    Thread.sleep(2000);
                    say(String.format("  ... still calibrating (%d s)",
                                      (System.nanoTime() - start) / 1_000_000_000L));
                }
            } catch (InterruptedException e) {
                // calibration has finished
            }
        });
        talker.setDaemon(true);
        talker.start();
        try {
            OrvaneArm.calibrate();
        } finally {
            talker.interrupt();
            talker.join(1000);
        }
        say("calibrated; motor positions " + positions());
    }

    private static void turnJoints() throws InterruptedException {
        int[][] moves = {{0, 20}, {1, 60}, {2, 100}};
        for (int[] move : moves) {
            say("turning motor " + move[0] + " to " + move[1] + " degrees"
                + " (the call waits only 200 ms, so it may say the motor has not arrived yet)");
            try {
                OrvaneArm.rotateMotorTo(move[0], move[1]);
            } catch (OrvaneOutOfRangeException e) {
                say("  refused: " + e.getMessage());
                continue;
            }
            say("  waiting for motor " + move[0] + " to settle");
            say("  motor " + move[0] + " stands at encoder " + settle(move[0]));
        }
        say("turning the wrist to 120 degrees");
        try {
            OrvaneArm.rotateWristTo(120);
        } catch (OrvaneOutOfRangeException e) {
            say("  refused: " + e.getMessage());
        }
        say("  wrist stands at encoder " + settle(3));
        say("asking motor 0 for an angle it cannot reach (1000 degrees)");
        try {
            OrvaneArm.rotateMotorTo(0, 1000);
            say("  unexpectedly accepted");
        } catch (OrvaneOutOfRangeException e) {
            say("  refused as expected: " + e.getMessage());
        }
    }

    private static void workGripper() throws InterruptedException {
        say("opening the gripper");
        OrvaneArm.openGripper();
        settle(4);
        say("  gripper at " + OrvaneArm.getGripperPosition() + ", closed: " + OrvaneArm.gripperClosed());
        say("closing the gripper");
        OrvaneArm.closeGripper();
        settle(4);
        say("  gripper at " + OrvaneArm.getGripperPosition() + ", closed: " + OrvaneArm.gripperClosed());
        say("speed limit " + OrvaneArm.getMaximumSpeed() + "; setting 40.7");
        OrvaneArm.setMaximumSpeed(40.7);
        say("  speed limit now " + OrvaneArm.getMaximumSpeed());
    }

    private static void readSensors() {
        TarloSensorReading all = OrvaneArm.readSensors();
        say("sensors: left " + Arrays.toString(all.leftSensors) + ", right "
            + Arrays.toString(all.rightSensors));
        TarloSensorReading proximity = OrvaneArm.readProximitySensors();
        say("proximity: left " + Arrays.toString(proximity.leftSensors) + ", right "
            + Arrays.toString(proximity.rightSensors));
        TarloSensorReading force = OrvaneArm.readForceSensors();
        say("force: left " + Arrays.toString(force.leftSensors) + ", right "
            + Arrays.toString(force.rightSensors));
        say("gripping something: " + OrvaneArm.grippingSomething());
    }

    private static void moveCartesian() {
        say("reading the tool point's location");
        OrvaneLocation here = OrvaneArm.getLocation();
        say("  tool point at " + here);
        OrvaneLocation target = new OrvaneLocation(here.x, here.y, here.z - 30);
        say("moving the tool point 30 down, to " + target + ", and waiting for it");
        try {
            OrvaneArm.moveTo(target);
        } catch (OrvaneOutOfRangeException e) {
            say("  refused: " + e.getMessage());
            return;
        }
        OrvaneLocation there = OrvaneArm.getLocation();
        say("  tool point now at " + there);
    }

    private static String positions() {
        StringBuilder text = new StringBuilder();
        for (int motor = 0; motor < 5; motor++) {
            text.append(motor == 0 ? "" : ", ").append(OrvaneArm.getMotorPosition(motor));
        }
        return text.toString();
    }

    /** Polls until the motor stops moving, and returns where it stands. */
    private static int settle(int motor) throws InterruptedException {
        long deadline = System.currentTimeMillis() + ARRIVAL_LIMIT_MS;
        int last = OrvaneArm.getMotorPosition(motor);
        while (System.currentTimeMillis() < deadline) {
            Thread.sleep(POLL_MS);
            int now = OrvaneArm.getMotorPosition(motor);
            if (Math.abs(now - last) < 5) {
                return now;
            }
            last = now;
        }
        return last;
    }

    private static void say(String line) {
        System.out.println(line);
        System.out.flush();
    }
}
