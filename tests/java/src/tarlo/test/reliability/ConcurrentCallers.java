package tarlo.test.reliability;

import java.util.ArrayList;
import java.util.List;
import java.util.Random;
import java.util.concurrent.atomic.AtomicLong;

import tarlo.OrvaneArm;
import tarlo.OrvaneLocation;
import tarlo.OrvaneOutOfRangeException;

/**
 * Runs in a JVM of its own: initialises the arm on port 3, then THREADS
 * threads call a random mix of OrvaneArm methods for SECONDS seconds while
 * the main thread shuts the arm down and initialises it again RESTARTS
 * times. Prints "@@unexpected THREAD CALL CLASS MESSAGE" for every call that
 * threw anything but OrvaneOutOfRangeException (or, between a shutdown and
 * the next initialise, IllegalStateException), "@@hung THREAD" for a thread
 * still inside a call long after the end, and finally "@@summary calls=N
 * outOfRange=N unexpected=N longestMs=N idleThreads=N". Exits 0 when every
 * call returned or threw a specified exception, 1 otherwise.
 */
public final class ConcurrentCallers {
    private static final AtomicLong calls = new AtomicLong();
    private static final AtomicLong outOfRange = new AtomicLong();
    private static final AtomicLong unexpected = new AtomicLong();
    private static final AtomicLong longestMs = new AtomicLong();
    private static volatile boolean restarting;
    /** When the last initialise of a restart returned (System.nanoTime). */
    private static volatile long initialisedAt = Long.MIN_VALUE;

    private ConcurrentCallers() {}

    public static void main(String[] args) throws Exception {
        int threads = Integer.parseInt(args[0]);
        long seconds = Long.parseLong(args[1]);
        int restarts = Integer.parseInt(args[2]);
        OrvaneArm.initialise(3);
        long end = System.nanoTime() + seconds * 1_000_000_000L;
        List<Thread> workers = new ArrayList<>();
        long[] perThread = new long[threads];
        for (int t = 0; t < threads; ++t) {
            final int id = t;
            Thread worker = new Thread(() -> {
                Random random = new Random(1000 + id);
                while (System.nanoTime() < end) {
                    callOne(id, random);
                    ++perThread[id];
                }
            }, "caller-" + t);
            workers.add(worker);
            worker.start();
        }
        for (int r = 0; r < restarts; ++r) {
            Thread.sleep(seconds * 1000 / (restarts + 1));
            restarting = true;
            OrvaneArm.shutdown();
            Thread.sleep(50);
            OrvaneArm.initialise(3);
            initialisedAt = System.nanoTime();
            restarting = false;
        }
        boolean hung = false;
        for (Thread worker : workers) {
            // One lock serialises the calls: a thread may wait for all the others.
            worker.join(seconds * 1000 + 30_000);
            if (worker.isAlive()) {
                System.out.println("@@hung " + worker.getName());
                hung = true;
            }
        }
        if (hung) {
            System.out.flush();
            Runtime.getRuntime().halt(2);
        }
        OrvaneArm.shutdown();
        long idle = 0;
        for (long n : perThread) {
            idle += n == 0 ? 1 : 0;
        }
        System.out.println("@@summary calls=" + calls + " outOfRange=" + outOfRange + " unexpected="
                           + unexpected + " longestMs=" + longestMs + " idleThreads=" + idle);
        System.out.flush();
        System.exit(unexpected.get() == 0 ? 0 : 1);
    }

    private static final String[] NAMES = {
        "rotateMotorTo", "rotateMotorTo", "rotateWristTo", "moveToWithoutBlocking",
        "getMotorPosition", "readSensors", "readProximitySensors", "readForceSensors",
        "grippingSomething", "getLocation", "openGripper", "closeGripper", "gripperClosed",
        "getGripperPosition", "setMaximumSpeed", "getMaximumSpeed", "unblock"};

    private static void callOne(int id, Random random) {
        int choice = random.nextInt(NAMES.length);
        long start = System.nanoTime();
        try {
            call(choice, random);
        } catch (OrvaneOutOfRangeException e) {
            outOfRange.incrementAndGet();
        } catch (IllegalStateException e) {
            // Only a call begun before the arm was back may find it shut down.
            if (!restarting && start >= initialisedAt) {
                unexpected.incrementAndGet();
                System.out.println("@@unexpected " + id + " " + NAMES[choice] + " " + e);
            }
        } catch (Throwable t) {
            unexpected.incrementAndGet();
            System.out.println("@@unexpected " + id + " " + NAMES[choice] + " " + t.getClass().getName() + " "
                               + t.getMessage());
        }
        calls.incrementAndGet();
        longestMs.accumulateAndGet((System.nanoTime() - start) / 1_000_000, Math::max);
    }

    private static void call(int choice, Random random) throws OrvaneOutOfRangeException {
        switch (choice) {
            case 0:
            case 1:
                OrvaneArm.rotateMotorTo(random.nextInt(5), random.nextInt(361) - 180);
                return;
            case 2:
                OrvaneArm.rotateWristTo(random.nextInt(361) - 180);
                return;
            case 3:
                OrvaneArm.moveToWithoutBlocking(
                    new OrvaneLocation(250 + random.nextInt(100), random.nextInt(100) - 50,
                                       150 + random.nextInt(100)));
                return;
            case 4:
                OrvaneArm.getMotorPosition(random.nextInt(5));
                return;
            case 5:
                OrvaneArm.readSensors();
                return;
            case 6:
                OrvaneArm.readProximitySensors();
                return;
            case 7:
                OrvaneArm.readForceSensors();
                return;
            case 8:
                OrvaneArm.grippingSomething();
                return;
            case 9:
                OrvaneArm.getLocation();
                return;
            case 10:
                OrvaneArm.openGripper();
                return;
            case 11:
                OrvaneArm.closeGripper();
                return;
            case 12:
                OrvaneArm.gripperClosed();
                return;
            case 13:
                OrvaneArm.getGripperPosition();
                return;
            case 14:
                OrvaneArm.setMaximumSpeed(20 + random.nextDouble() * 80);
                return;
            case 15:
                OrvaneArm.getMaximumSpeed();
                return;
            default:
                OrvaneArm.unblock();
                return;
        }
    }
}
