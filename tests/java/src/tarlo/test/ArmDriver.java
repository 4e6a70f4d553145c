package tarlo.test;

import java.io.BufferedReader;
import java.io.InputStreamReader;
import java.nio.charset.StandardCharsets;
import java.util.Arrays;

import tarlo.OrvaneArm;
import tarlo.OrvaneLocation;
import tarlo.TarloSensorReading;

/**
 * Runs OrvaneArm calls read from standard input, one a line, in a JVM of its
 * own, so that a test sees the library's standard output, its exit status
 * and its environment exactly. After each call it prints one line
 * "@@ok MS RESULT" or "@@threw MS CLASS MESSAGE"; whatever the library
 * printed during the call comes before it.
 */
public final class ArmDriver {
    private ArmDriver() {}

    public static void main(String[] args) throws Exception {
        BufferedReader in =
            new BufferedReader(new InputStreamReader(System.in, StandardCharsets.UTF_8));
        for (String line; (line = in.readLine()) != null;) {
            line = line.trim();
            if (line.isEmpty()) {
                continue;
            }
            if (line.equals("exit")) {
                break;
            }
            long start = System.nanoTime();
            String outcome = line.startsWith("concurrently ")
                ? concurrently(line.substring("concurrently ".length()), start)
                : outcome(line);
            String[] parts = outcome.split(" ", 2);
            System.out.println("@@" + parts[0] + " " + millisSince(start) + " "
                               + (parts.length > 1 ? parts[1] : ""));
            System.out.flush();
        }
    }

    /** "ok RESULT" or "threw CLASS MESSAGE". */
    private static String outcome(String command) {
        try {
            return "ok " + run(command.split("\\s+"));
        } catch (Throwable t) {
            return "threw " + t.getClass().getName() + " " + t.getMessage();
        }
    }

    /**
     * Runs the first command on a second thread and, 100 ms later, the
     * second one on this thread; reports when each finished.
     */
    private static String concurrently(String commands, long start) throws InterruptedException {
        String[] pair = commands.split("\\|");
        String[] first = new String[2];
        Thread thread = new Thread(() -> {
            first[0] = outcome(pair[0].trim());
            first[1] = Long.toString(millisSince(start));
        });
        thread.start();
        Thread.sleep(100);
        String second = outcome(pair[1].trim());
        long secondEnd = millisSince(start);
        thread.join(120_000);
        return "ok firstEnd=" + first[1] + " secondEnd=" + secondEnd + " first=" + first[0]
            + " second=" + second;
    }

    private static long millisSince(long start) {
        return (System.nanoTime() - start) / 1_000_000;
    }

    private static String run(String[] w) throws Exception {
        switch (w[0]) {
            case "initialise":
                OrvaneArm.initialise(Integer.parseInt(w[1]));
                return "";
            case "shutdown":
                OrvaneArm.shutdown();
                return "";
            case "calibrate":
                OrvaneArm.calibrate();
                return "";
            case "openGripper":
                OrvaneArm.openGripper();
                return "";
            case "closeGripper":
                OrvaneArm.closeGripper();
                return "";
            case "unblock":
                OrvaneArm.unblock();
                return "";
            case "moveToRestingPosition":
                OrvaneArm.moveToRestingPosition();
                return "";
            case "getGripperPosition":
                return Integer.toString(OrvaneArm.getGripperPosition());
            case "gripperClosed":
                return Boolean.toString(OrvaneArm.gripperClosed());
            case "grippingSomething":
                return Boolean.toString(OrvaneArm.grippingSomething());
            case "getMaximumSpeed":
                return Double.toString(OrvaneArm.getMaximumSpeed());
            case "setMaximumSpeed":
                OrvaneArm.setMaximumSpeed(Double.parseDouble(w[1]));
                return "";
            case "getMotorPosition":
                return Integer.toString(OrvaneArm.getMotorPosition(Integer.parseInt(w[1])));
            case "rotateMotorTo":
                OrvaneArm.rotateMotorTo(Integer.parseInt(w[1]), Integer.parseInt(w[2]));
                return "";
            case "rotateWristTo":
                OrvaneArm.rotateWristTo(Integer.parseInt(w[1]));
                return "";
            case "readSensors":
                return text(OrvaneArm.readSensors());
            case "readProximitySensors":
                return text(OrvaneArm.readProximitySensors());
            case "readForceSensors":
                return text(OrvaneArm.readForceSensors());
            case "getLocation": {
                OrvaneLocation l = OrvaneArm.getLocation();
                return l.x + " " + l.y + " " + l.z;
            }
            case "moveTo":
                OrvaneArm.moveTo(location(w));
                return "";
            case "moveToWithoutBlocking":
                OrvaneArm.moveToWithoutBlocking(location(w));
                return "";
            default:
                throw new IllegalArgumentException("driver: unknown command " + w[0]);
        }
    }

    /** "null" or three numbers ("NaN" and "Infinity" allowed). */
    private static OrvaneLocation location(String[] w) {
        if (w[1].equals("null")) {
            return null;
        }
        return new OrvaneLocation(Double.parseDouble(w[1]), Double.parseDouble(w[2]),
                                  Double.parseDouble(w[3]));
    }

    private static String text(TarloSensorReading r) {
        return "left=" + Arrays.toString(r.leftSensors).replace(" ", "") + " right="
            + Arrays.toString(r.rightSensors).replace(" ", "");
    }
}
