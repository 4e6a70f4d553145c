/*
 * Writes a small arm configuration to a temporary file, lets applyConfig fill an ArmSetup from it
 * and checks that the simulated mechanical stops agree with the calibration settings. The fixture
 * creates the file before its test and removes it afterwards, under a name with the process ID so
 * that parallel runs do not share it. A path that cannot be opened must end in
 * ConfigFileOpenException.
 */
#include <gtest/gtest.h>

#include <unistd.h>

#include <cstdio>
#include <fstream>
#include <string>

#include "jorvane/common/Exception.h"
#include "sim/ConfigSetup.h"

namespace {

// Only the values that bear on the stops are parameters. The calibration direction decides which
// end of the range the encoder offset marks.
std::string motorSection(int i, int slave, int epc, int offset, const char* rotation,
                         int rangeDegrees, const char* calibrationDir) {
    const std::string n = std::to_string(i);
    return "[MOT[" + n + "]]\n[GENERAL]\nslvID = \"" + std::to_string(slave) +
           "\";\n[INIT]\nencodersPerCycle = \"" + std::to_string(epc) + "\";\nencoderOffset = \"" +
           std::to_string(offset) + "\";\nrotationDirection = \"" + rotation +
           "\";\nangleOffset = \"0\";\nangleRange = \"" + std::to_string(rangeDegrees) +
           "\";\n[CALIBRATION]\nenable = \"TRUE\";\norder = \"" + n + "\";\ndir = \"" +
           calibrationDir + "\";\nmcf = \"MCF_FREEZE\";\nencoderPositionAfter = \"1000\";\n";
}

class SimConfigFileOnDisk : public ::testing::Test {
protected:
    void SetUp() override {
        path = "/tmp/orvane-sim-config-" + std::to_string(::getpid()) + ".cfg";
        std::ofstream out(path);
        out << "[ORVANE]\n[GENERAL]\nmotcnt = \"2\";\nsctcnt = \"1\";\n"
            << "[SCT[0]]\n[GENERAL]\nctrlID = \"17\";\nsens_res = \"8\";\nsens_count = \"16\";\n"
            << motorSection(0, 4, 36000, 500, "DIR_NEGATIVE", 170, "DIR_NEGATIVE")
            << motorSection(1, 6, 30000, 30000, "DIR_POSITIVE", 355, "DIR_POSITIVE");
    }
    void TearDown() override { std::remove(path.c_str()); }
    std::string path;
};

TEST_F(SimConfigFileOnDisk, PlacesTheCalibrationStopAtTheEncoderOffsetAndCoversTheRange) {
    orvsim::ArmSetup setup;
    orvsim::applyConfig(path, setup);
    ASSERT_EQ(setup.motors.size(), 2U);
    ASSERT_EQ(setup.sensorControllers.size(), 1U);
    EXPECT_EQ(setup.sensorControllers[0].controllerId, 17);

    // Range 500..17500, searched towards falling counts.
    EXPECT_EQ(setup.motors[0].slaveId, 4);
    // 170 of 360 degrees at 36000 counts per turn make 17000 counts, hence 500 to 17500. The
    // search runs downwards, so the lower stop lies exactly at the offset and the margin goes to
    // the far end.
    EXPECT_EQ(setup.motors[0].lowerStop, 500);
    EXPECT_EQ(setup.motors[0].upperStop, 17500 + orvsim::kStopMargin);
    // Range 417..30000 (29583 counts), searched towards rising counts.
    EXPECT_EQ(setup.motors[1].slaveId, 6);
    // 355 of 360 degrees at 30000 counts make 29583 whole counts, and 30000 - 29583 = 417. The
    // search runs upwards, so here the upper stop is the exact one.
    EXPECT_EQ(setup.motors[1].upperStop, 30000);
    EXPECT_EQ(setup.motors[1].lowerStop, 417 - orvsim::kStopMargin);
    for (const orvsim::MotorSetup& m : setup.motors) {
        // The start must lie strictly between the stops, so that the motor can move either way.
        EXPECT_GT(m.startPosition, m.lowerStop);
        EXPECT_LT(m.startPosition, m.upperStop);
    }
}

TEST(SimConfigSetup, AMissingFileIsTheReadersOpenError) {
    orvsim::ArmSetup setup;
    EXPECT_THROW(orvsim::applyConfig("/nonexistent/orvane.cfg", setup), ConfigFileOpenException);
}

}  // namespace
