package tarlo.test;

import static org.junit.Assert.assertEquals;
import static org.junit.Assert.assertTrue;

import java.nio.file.Path;
import java.util.ArrayList;
import java.util.List;
import java.util.Map;
import java.util.function.UnaryOperator;

import org.junit.AfterClass;
import org.junit.BeforeClass;
import org.junit.Test;

/**
 * The binding on arms that differ from the sample: fewer motors, a narrow
 * joint, too few sensor readings. Only the library's configuration changes;
 * the virtual arm keeps its five motors.
 */
public class OtherConfigurationTest {
    private static SimProcess sim;

    @BeforeClass
    public static void startSim() throws Exception {
        sim = SimProcess.start(Paths.workDirectory("other-sim", true));
    }

    @AfterClass
    public static void stopSim() throws Exception {
        if (sim != null) {
            sim.close();
        }
    }

    private static ArmProcess armWith(String name, UnaryOperator<String> edit) throws Exception {
        Path dir = Paths.workDirectory(name, edit);
        ArmProcess arm = ArmProcess.start(dir, Map.of("JORVANE_COM3", sim.link.toString()), false);
        arm.ok("initialise 3");
        return arm;
    }

    private static UnaryOperator<String> motorCount(int count) {
        return text -> text.replace("motcnt = \"5\";", "motcnt = \"" + count + "\";");
    }

    private static void assertRefusedBeforeSending(ArmProcess arm, String... calls) throws Exception {
        int mark = sim.mark();
        for (String call : calls) {
            Reply reply = arm.call(call);
            assertEquals(call, "java.lang.IndexOutOfBoundsException", reply.exceptionClass);
            assertEquals(call, List.of(), reply.output);
        }
        assertEquals(List.of(), sim.commandsSince(mark));
    }

    @Test
    public void gripperMotorCallsNeedAFifthMotor() throws Exception {
        try (ArmProcess arm = armWith("four-motors", motorCount(4))) {
            assertRefusedBeforeSending(arm, "getGripperPosition", "gripperClosed", "getMaximumSpeed",
                                       "getMotorPosition 4", "rotateMotorTo 4 10");
            arm.ok("getMotorPosition 3");
        }
    }

    @Test
    public void wristCallsNeedAFourthMotor() throws Exception {
        try (ArmProcess arm = armWith("three-motors", motorCount(3))) {
            assertRefusedBeforeSending(arm, "rotateWristTo 90", "moveToRestingPosition",
                                       "getGripperPosition", "getMotorPosition 3");
        }
    }

    @Test
    public void restingPositionTriesEveryJointAndRaisesTheOutOfRangeOneAfterwards() throws Exception {
        // Joint 2 (motor 1) reaches only up to 80 degrees: 127 is out of its range.
        UnaryOperator<String> narrow =
            text -> Paths.replaceAfter(text, "[MOT[1]]", "angleRange = \"170\";", "angleRange = \"100\";");
        try (ArmProcess arm = armWith("narrow-joint", narrow)) {
            int mark = sim.mark();
            Reply reply = arm.call("moveToRestingPosition");
            assertEquals("tarlo.OrvaneOutOfRangeException", reply.exceptionClass);
            List<String> targets = new ArrayList<>();
            for (String command : sim.commandsSince(mark)) {
                if (command.startsWith("C slave")) {
                    targets.add(command);
                }
            }
            assertEquals(List.of("C slave 5 target 1000 flag 24", "C slave 1 target 833 flag 24",
                                 "C slave 3 target 14200 flag 24", "C slave 4 target 9000 flag 24"),
                         targets);
            for (String line : reply.output) {
                assertEquals("sorry vorn, I can't do that: Motor timeout", line);
            }
        }
    }

    @Test
    public void sensorReadsNeedSixteenReadings() throws Exception {
        UnaryOperator<String> eight = text -> text.replace("sens_count = \"16\";", "sens_count = \"8\";");
        try (ArmProcess arm = armWith("eight-sensors", eight)) {
            int mark = sim.mark();
            for (String call : new String[] {"readSensors", "readProximitySensors", "readForceSensors",
                                             "grippingSomething"}) {
                Reply reply = arm.call(call);
                assertEquals(call, "java.lang.RuntimeException", reply.exceptionClass);
                assertTrue(call + ": " + reply.message, reply.message.contains("16 needed"));
            }
            assertEquals(List.of(), sim.commandsSince(mark));
        }
    }
}
