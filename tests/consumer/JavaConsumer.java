import tarlo.OrvaneArm;
import tarlo.OrvaneLocation;
import tarlo.OrvaneOutOfRangeException;

/**
 * Drives the arm on port 3 through an installed jorvane.jar, which must find
 * its native library by itself: initialise, two joint moves, the tool
 * point's location, shutdown. Run in a directory holding orvane5W.cfg:
 *
 * <pre>java -cp /usr/share/java/jorvane.jar:. JavaConsumer EXPECTED-VERSION</pre>
 */
public final class JavaConsumer {
    private static final int PORT = 3;
    private static final int MOTOR = 0;
    private static final long SETTLE_LIMIT_MS = 20_000;

    private static boolean good = true;

    private JavaConsumer() {}

    private static void check(boolean condition, String what) {
        System.out.println((condition ? "ok: " : "FAILED: ") + what);
        good &= condition;
    }

    /** Turns the motor and polls until it stands still; returns where. */
    private static int rotateAndSettle(int degrees) throws OrvaneOutOfRangeException, InterruptedException {
        OrvaneArm.rotateMotorTo(MOTOR, degrees);
        long end = System.currentTimeMillis() + SETTLE_LIMIT_MS;
        int last = OrvaneArm.getMotorPosition(MOTOR);
        while (System.currentTimeMillis() < end) {
            Thread.sleep(100);
            int now = OrvaneArm.getMotorPosition(MOTOR);
            if (now == last) {
                return now;
            }
            last = now;
        }
        throw new IllegalStateException("motor " + MOTOR + " still moving after " + SETTLE_LIMIT_MS + " ms");
    }

    public static void main(String[] args) throws Exception {
        String version = OrvaneArm.class.getPackage().getImplementationVersion();
        System.out.println("jorvane.jar " + version);
        String expected = args.length == 1 ? args[0] : "(not given)";
        check(expected.equals(version), "the jar's manifest carries version " + expected);

        OrvaneArm.initialise(PORT);
        try {
            int at20 = rotateAndSettle(20);
            OrvaneLocation first = OrvaneArm.getLocation();
            int at50 = rotateAndSettle(50);
            OrvaneLocation second = OrvaneArm.getLocation();
            System.out.println("motor " + MOTOR + ": " + at20 + " at 20 degrees, " + at50 + " at 50 degrees");
            System.out.println("tool point " + first + " then " + second);
            // 30 degrees of a joint with 30000 counts a turn.
            check(Math.abs(Math.abs(at50 - at20) - 2500) < 100, "30 degrees moved the joint 2500 counts");
            double turned = Math.toDegrees(Math.atan2(second.y, second.x) - Math.atan2(first.y, first.x));
            turned = Math.abs(Math.IEEEremainder(turned, 360));
            check(Math.abs(turned - 30) < 1.5, "the tool point turned by 30 degrees (" + turned + ")");
            check(Math.abs(second.z - first.z) < 0.5, "the tool point kept its height");
        } finally {
            OrvaneArm.shutdown();
        }
        System.exit(good ? 0 : 1);
    }
}
