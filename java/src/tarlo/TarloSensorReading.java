package tarlo;

/**
 * Readings of the gripper's sensors: eight values for the left jaw and eight
 * for the right. Which elements a read fills depends on the read; the others
 * keep their initial 0.
 */
public class TarloSensorReading {
    public int[] leftSensors = new int[8];
    public int[] rightSensors = new int[8];

    public TarloSensorReading() {}
}
