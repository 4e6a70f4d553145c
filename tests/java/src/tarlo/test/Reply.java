package tarlo.test;

import java.util.List;

/** What one driver call printed and how it ended. */
public final class Reply {
    /** Lines printed during the call, before the driver's own line. */
    public final List<String> output;
    /** False when the driver process ended during the call. */
    public final boolean finished;
    public final boolean ok;
    public final long millis;
    /** The call's result for "ok"; the exception's class and message for "threw". */
    public final String result;
    public final String exceptionClass;
    public final String message;
    /** When the driver's line came in, System.nanoTime. */
    public final long endNanos;

    Reply(List<String> output, String marker) {
        this.output = output;
        this.endNanos = System.nanoTime();
        if (marker == null) {
            finished = false;
            ok = false;
            millis = -1;
            result = exceptionClass = message = null;
            return;
        }
        finished = true;
        String[] parts = marker.split(" ", 3);
        ok = parts[0].equals("@@ok");
        millis = Long.parseLong(parts[1]);
        String rest = parts.length > 2 ? parts[2] : "";
        if (ok) {
            result = rest;
            exceptionClass = message = null;
        } else {
            String[] thrown = rest.split(" ", 2);
            result = null;
            exceptionClass = thrown[0];
            message = thrown.length > 1 ? thrown[1] : "";
        }
    }

    @Override
    public String toString() {
        return (finished ? (ok ? "ok " + result : "threw " + exceptionClass + " " + message)
                         : "process ended")
            + " after " + millis + " ms, output " + output;
    }
}
