package tarlo.test;

import static org.junit.Assert.assertEquals;

import java.nio.file.Path;
import java.util.List;
import java.util.Map;

import org.junit.After;
import org.junit.AfterClass;
import org.junit.Before;
import org.junit.BeforeClass;
import org.junit.Test;

/** The gripper's sensor readings as they reach Java. */
public class SensorTest {
    private static Path dir;
    private static SimProcess sim;
    private ArmProcess arm;

    @BeforeClass
    public static void startSim() throws Exception {
        dir = Paths.workDirectory("sensors", true);
        sim = SimProcess.start(dir);
    }

    @AfterClass
    public static void stopSim() throws Exception {
        if (sim != null) {
            sim.close();
        }
    }

    @Before
    public void startArm() throws Exception {
        arm = driver(false);
    }

    @After
    public void stopArm() throws Exception {
        arm.close();
    }

    private static ArmProcess driver(boolean shadowed, String... properties) throws Exception {
        ArmProcess driver = ArmProcess.start(dir, Map.of("JORVANE_COM3", sim.link.toString()),
                                             shadowed, properties);
        driver.ok("initialise 3");
        return driver;
    }

    private static final int[] INDICES = {0, 1, 2, 3, 4, 5, 6, 7, 8, 9, 10, 11, 12, 13, 14, 15};
    // Around the scale's steps: 12 and 13, 25 and 26, the top 255.
    private static final int[] SPREAD = {12, 13, 7, 99, 25, 26, 201, 202, 0, 255, 50, 130, 38, 39, 203, 204};

    @Test
    public void readSensorsGivesReadingsZeroToSevenLeftAndEightToFifteenRight() throws Exception {
        sim.setReadings(INDICES);
        assertEquals("left=[0,1,2,3,4,5,6,7] right=[8,9,10,11,12,13,14,15]",
                     arm.ok("readSensors").result);
        sim.setReadings(SPREAD);
        assertEquals("left=[12,13,7,99,25,26,201,202] right=[0,255,50,130,38,39,203,204]",
                     arm.ok("readSensors").result);
    }

    @Test
    public void proximityTakesReadingElevenForElementFourOfBothSides() throws Exception {
        sim.setReadings(SPREAD);
        // left: readings 0, 1, 4, 5, 11; right: 8, 9, 12, 13, 11; each x / 13 + 31.
        assertEquals("left=[31,32,32,33,41,0,0,0] right=[31,50,33,34,41,0,0,0]",
                     arm.ok("readProximitySensors").result);
    }

    @Test
    public void forceTakesReadingsSixSevenAndFourteenFifteen() throws Exception {
        sim.setReadings(SPREAD);
        assertEquals("left=[201,202,0,0,0,0,0,0] right=[203,204,0,0,0,0,0,0]",
                     arm.ok("readForceSensors").result);
    }

    @Test
    public void grippingSomethingNeedsAllFourContactsAboveTheirThresholds() throws Exception {
        // Readings 1 and 9 above 240, 7 and 15 above 200.
        int[][] cases = {
            {241, 241, 201, 201, 1}, {240, 241, 201, 201, 0}, {241, 240, 201, 201, 0},
            {241, 241, 200, 201, 0}, {241, 241, 201, 200, 0}, {255, 255, 255, 255, 1},
            {0, 0, 0, 0, 0}};
        for (int[] c : cases) {
            int[] readings = new int[16];
            readings[1] = c[0];
            readings[9] = c[1];
            readings[7] = c[2];
            readings[15] = c[3];
            sim.setReadings(readings);
            assertEquals(c[0] + "/" + c[1] + "/" + c[2] + "/" + c[3], Boolean.toString(c[4] == 1),
                         arm.ok("grippingSomething").result);
        }
    }

    @Test
    public void shortArraysReceiveOnlyWhatFitsAndOtherElementsKeepTheirValues() throws Exception {
        sim.setReadings(SPREAD);
        arm.ok("shutdown");  // the port is opened exclusively
        try (ArmProcess shadowed = driver(true, "-Dtarlo.test.leftLength=3",
                                          "-Dtarlo.test.rightLength=1", "-Dtarlo.test.fill=-7")) {
            assertEquals("left=[12,13,7] right=[0]", shadowed.ok("readSensors").result);
            assertEquals("left=[31,32,32] right=[31]", shadowed.ok("readProximitySensors").result);
            assertEquals("left=[201,202,-7] right=[203]", shadowed.ok("readForceSensors").result);
        }
        try (ArmProcess shadowed = driver(true, "-Dtarlo.test.fill=-7")) {
            assertEquals("left=[31,32,32,33,41,-7,-7,-7] right=[31,50,33,34,41,-7,-7,-7]",
                         shadowed.ok("readProximitySensors").result);
        }
        try (ArmProcess empty = driver(true, "-Dtarlo.test.leftLength=0", "-Dtarlo.test.rightLength=0")) {
            assertEquals("left=[] right=[]", empty.ok("readSensors").result);
        }
    }

    @Test
    public void missingArrayThrowsNullPointerException() throws Exception {
        arm.ok("shutdown");
        for (String side : new String[] {"left", "right"}) {
            try (ArmProcess shadowed = driver(true, "-Dtarlo.test." + side + "Length=-1")) {
                for (String read : new String[] {"readSensors", "readProximitySensors", "readForceSensors"}) {
                    Reply reply = shadowed.call(read);
                    assertEquals(side + " " + read, "java.lang.NullPointerException", reply.exceptionClass);
                    assertEquals(List.of(), reply.output);
                }
                // The session is unharmed.
                shadowed.ok("getMotorPosition 0");
            }
        }
    }
}
