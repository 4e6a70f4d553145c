package tarlo.test;

import static org.junit.Assert.assertEquals;

import java.nio.file.Path;
import java.util.ArrayList;
import java.util.List;
import java.util.function.UnaryOperator;

import org.junit.Test;

/**
 * A configuration with the safety section reads and drives the arm through
 * the binding exactly as the same file without it: the same answers and the
 * same frames, with limits that would refuse every target of the session.
 */
public class SafetySectionTest {
    private static final String SECTION = "[SAFETY]\n[ENVELOPE]\n"
        + "keepIn = \"-1 -1 -1 1 1 1\";\n"
        + "keepOut = \"everything -2000 -2000 -2000 2000 2000 2000\";\n"
        + "floor = \"500\";\n"
        + "jointSpeed = \"1 1 1 1 1\";\n"
        + "selfCollision = \"ON\";\n";

    private static final String[] CALLS = {
        "initialise 3", "getMaximumSpeed", "getMotorPosition 1", "getMotorPosition 4",
        "getGripperPosition", "getLocation", "rotateMotorTo 1 10", "rotateMotorTo 3 20",
        "openGripper", "shutdown",
    };

    /** Every call's reply and the frames the virtual arm saw. */
    private static List<String> session(String name, UnaryOperator<String> edit) throws Exception {
        Path dir = Paths.workDirectory(name, edit);
        List<String> seen = new ArrayList<>();
        try (SimProcess sim = SimProcess.start(dir);
             ArmProcess arm = ArmProcess.onLink(dir, sim.link, false)) {
            int mark = sim.mark();
            for (String call : CALLS) {
                Reply reply = arm.call(call);
                seen.add(call + ": " + (reply.ok ? "ok " + reply.result
                                                 : reply.exceptionClass + " " + reply.message)
                         + " " + reply.output);
            }
            seen.addAll(sim.commandsSince(mark));
        } finally {
            Paths.removeDirectory(dir);
        }
        return seen;
    }

    @Test
    public void theBindingReadsTheFileAsWithoutTheSection() throws Exception {
        List<String> plain = session("plain", text -> text + "\n");
        assertEquals(plain, session("section-at-end", text -> text + SECTION));
        assertEquals(plain, session("section-in-the-middle",
                                    text -> text.replace("[MOT[0]]\n", SECTION + "[MOT[0]]\n")));
    }
}
