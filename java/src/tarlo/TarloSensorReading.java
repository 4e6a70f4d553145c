package tarlo;

/**
 * Readings of the gripper's sensors: eight values for the left jaw and eight
 * for the right. Which elements a read fills depends on the read; the others
 * keep their initial 0.
 */
public class TarloSensorReading {
    /** The left jaw's eight values. */
    public int[] leftSensors = new int[8];
    /** The right jaw's eight values. */
    public int[] rightSensors = new int[8];

    /** A reading of sixteen zeros. */
    public TarloSensorReading() {}
}
