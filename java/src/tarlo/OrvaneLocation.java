package tarlo;

/** A position of the arm's tool point, in the unit of the configured segment lengths. */
public class OrvaneLocation {
    public double x;
    public double y;
    public double z;

    public OrvaneLocation(double x, double y, double z) {
        this.x = x;
        this.y = y;
        this.z = z;
    }

    @Override
    public String toString() {
        return String.format("(%.1f, %.1f, %.1f)", x, y, z);
    }
}
