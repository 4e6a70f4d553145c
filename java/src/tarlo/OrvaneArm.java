package tarlo;

/**
 * The Orvane arm on a serial line, driven by the native library jorvane.
 *
 * <p>There is one arm per process, so every method is static. Call
 * {@link #initialise} once, {@link #calibrate} before moving, then any other
 * method, and {@link #shutdown} at the end; {@code initialise} may be called
 * again after {@code shutdown}. Any method other than {@code initialise}
 * before a completed initialise or after shutdown, and a second initialise,
 * throw {@link IllegalStateException}.
 *
 * <p>Calls from several threads are safe: one lock serialises them, because
 * two exchanges on one serial line would corrupt each other. A blocking call
 * ({@link #calibrate}, {@link #moveTo}) holds the lock until it returns, so
 * other threads wait that long.
 *
 * <p>Joint moves wait only about 200 ms: when the motor has not arrived by
 * then the library prints "sorry vorn, I can't do that: Motor timeout" and
 * returns while the motor goes on. Failures of a move other than an
 * out-of-range target are printed the same way and not thrown. Errors the
 * library does not expect come as {@link RuntimeException} with the
 * library's message; caller errors as {@link IllegalArgumentException},
 * {@link IndexOutOfBoundsException} or {@link NullPointerException}, before
 * anything is sent to the arm.
 */
public final class OrvaneArm {
    static {
        System.loadLibrary("jorvane");
    }

    private OrvaneArm() {}

    /**
     * Opens serial port {@code port} (0 to 9; on Linux the device named by
     * JORVANE_COM&lt;port&gt;, else /dev/ttyS&lt;port&gt;) and creates the arm from
     * "orvane5W.cfg" in the working directory. A configuration error prints
     * it and ends the process with status -1 (255).
     *
     * @param port the serial port's number, 0 to 9
     * @throws RuntimeException when the port cannot be opened or the arm does not answer
     */
    public static native void initialise(int port);

    /** Closes the port and forgets the arm. */
    public static native void shutdown();

    /**
     * The tool point's location; prints the orientation angles.
     *
     * @return x, y and z of the present positions
     */
    public static native OrvaneLocation getLocation();

    /**
     * Moves the tool point to {@code location} and returns when every motor
     * has arrived, without a time limit.
     *
     * @param location where the tool point goes
     * @throws OrvaneOutOfRangeException when the solution puts a motor outside its range
     * @throws IllegalArgumentException for a coordinate that is NaN or infinite
     */
    public static native void moveTo(OrvaneLocation location) throws OrvaneOutOfRangeException;

    /**
     * Sends the motors towards {@code location} and returns at once; failures are printed.
     *
     * @param location where the tool point goes
     */
    public static native void moveToWithoutBlocking(OrvaneLocation location);

    /** Drives every motor to its mechanical stop and on to its start; returns when done. */
    public static native void calibrate();

    /** Sends the gripper towards its configured open position; does not wait. */
    public static native void openGripper();

    /** Sends the gripper towards its configured closed position; does not wait. */
    public static native void closeGripper();

    /** Holds every motor where it stands. */
    public static native void unblock();

    /**
     * Closes the gripper and turns motors 0 to 3 to 180, 127, 53 and 180 degrees.
     *
     * @throws OrvaneOutOfRangeException after all four moves, when one was out of range
     */
    public static native void moveToRestingPosition() throws OrvaneOutOfRangeException;

    /**
     * Encoder position of motor 4, the gripper.
     *
     * @return the position in counts, read fresh from the arm
     */
    public static native int getGripperPosition();

    /**
     * Whether the gripper motor stands below encoder position 5165.
     *
     * @return true for a closed gripper
     */
    public static native boolean gripperClosed();

    /**
     * Whether both jaws' inner and tip sensors report contact.
     *
     * @return true when all four sensors do
     */
    public static native boolean grippingSomething();

    /**
     * The speed limit held for motor 4; nothing is sent.
     *
     * @return the limit in the firmware's units
     */
    public static native double getMaximumSpeed();

    /**
     * Sets every motor's speed limits to {@code speed} truncated toward zero.
     *
     * @param speed the new limit in the firmware's units, 0 to 255
     * @throws IllegalArgumentException for NaN, infinities and values outside 0 to 255 (a
     *         motor takes one byte: -1 would be its fastest)
     */
    public static native void setMaximumSpeed(double speed);

    /**
     * Encoder position of {@code motor}, read fresh from the arm.
     *
     * @param motor the motor's index, from 0
     * @return the position in counts
     */
    public static native int getMotorPosition(int motor);

    /**
     * Turns {@code motor} to {@code degrees} and waits about 200 ms for it.
     *
     * @param motor the motor's index, from 0
     * @param degrees the joint angle
     * @throws OrvaneOutOfRangeException when the angle lies outside the motor's range
     * @throws IndexOutOfBoundsException for a motor that is not on the arm
     */
    public static native void rotateMotorTo(int motor, int degrees) throws OrvaneOutOfRangeException;

    /**
     * {@link #rotateMotorTo} on motor 3, the wrist.
     *
     * @param degrees the wrist's angle
     * @throws OrvaneOutOfRangeException when the angle lies outside the wrist's range
     */
    public static native void rotateWristTo(int degrees) throws OrvaneOutOfRangeException;

    /**
     * All sixteen sensor readings: left 0 to 7, right 8 to 15.
     *
     * @return a new reading
     */
    public static native TarloSensorReading readSensors();

    /**
     * Five proximity values a side, scaled to reading / 13 + 31.
     *
     * @return a new reading
     */
    public static native TarloSensorReading readProximitySensors();

    /**
     * Two force readings a side, in elements 0 and 1.
     *
     * @return a new reading
     */
    public static native TarloSensorReading readForceSensors();
}
