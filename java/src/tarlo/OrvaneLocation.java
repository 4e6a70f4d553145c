package tarlo;

/** A position of the arm's tool point, in the unit of the configured segment lengths. */
public class OrvaneLocation {
    /** The x coordinate in the base's frame. */
    public double x;
    /** The y coordinate in the base's frame. */
    public double y;
    /** The z coordinate in the base's frame. */
    public double z;

    /**
     * A location of the given coordinates.
     *
     * @param x the x coordinate in the base's frame
     * @param y the y coordinate in the base's frame
     * @param z the z coordinate in the base's frame
     */
    public OrvaneLocation(double x, double y, double z) {
        this.x = x;
        this.y = y;
        this.z = z;
    }

    /**
     * The coordinates with one decimal each.
     *
     * @return e.g. "(120.0, 0.0, 350.5)"
     */
    @Override
    public String toString() {
        return String.format("(%.1f, %.1f, %.1f)", x, y, z);
    }
}
