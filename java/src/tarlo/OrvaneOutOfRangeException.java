package tarlo;

/**
 * A joint or Cartesian target lies outside a motor's range; nothing was sent
 * to that motor. Checked, because it follows from the target the caller
 * chose and the caller is expected to choose another.
 */
public class OrvaneOutOfRangeException extends Exception {
    private static final long serialVersionUID = 1L;

    /** With the library's message "Encoders for motor are out of range". */
    public OrvaneOutOfRangeException() {
        super("Encoders for motor are out of range");
    }
}
