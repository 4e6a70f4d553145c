package tarlo;

/**
 * Stands in for the real class in tests of odd readings: array lengths from
 * the properties tarlo.test.leftLength and tarlo.test.rightLength (negative:
 * null), every element set to tarlo.test.fill.
 */
public class TarloSensorReading {
    public int[] leftSensors = make("tarlo.test.leftLength");
    public int[] rightSensors = make("tarlo.test.rightLength");

    public TarloSensorReading() {}

    private static int[] make(String lengthProperty) {
        int length = Integer.getInteger(lengthProperty, 8);
        if (length < 0) {
            return null;
        }
        int[] values = new int[length];
        java.util.Arrays.fill(values, Integer.getInteger("tarlo.test.fill", 0));
        return values;
    }
}
