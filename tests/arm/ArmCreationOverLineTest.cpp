/*
 * Creates an arm from the sample file over a simulated line and inspects exactly which requests
 * went out. start() prepares the simulation and empties its log, then the test creates its own arm
 * on the fixture's protocol. The answer to a single probe decides whether the motors are treated
 * as the newer or the classic kind.
 */
#include <gtest/gtest.h>

#include <memory>
#include <vector>

#include "config/SampleConfig.h"
#include "jorvane/arm/CArmControl.h"
#include "jorvane/common/Exception.h"
#include "sim/ConfigSetup.h"
#include "support/VirtualArmFixture.h"

namespace {

// The library's start-up up to the arm's creation, over the virtual arm
// built from the same configuration file.
class ArmCreationOverLine : public ::testing::Test, protected jorvane_test::VirtualArmFixture {
protected:
    void start(orvsim::MotorKind kind) {
        orvsim::ArmSetup setup;
        orvsim::applyConfig(jorvane_test::sampleConfigPath("orvane5W.cfg"), setup);
        // Set after the configuration is applied, so the kind the test asks for wins over whatever
        // the file put there.
        setup.kind = kind;
        startVirtualArm(setup);
        // Drops the traffic of the start-up itself; requests() then holds just what the arm's
        // creation sends.
        sim->clearLog();
    }

    CCplSerialCRC& protocol() { return connection->protocol(); }
};

TEST_F(ArmCreationOverLine, LoadsTheFiveMotorFileWithOneProbe) {
    start(orvsim::MotorKind::kNmp);
    CArmControl arm;
    arm.createFromConfigFile(jorvane_test::sampleConfigPath("orvane5W.cfg").c_str(), protocol());

    const std::vector<std::uint8_t> probe = {0x41, 0x00, 0x00};
    // One probe serves all five motors; a probe for each motor would show up here as extra
    // requests.
    EXPECT_EQ(requests(), std::vector<std::vector<std::uint8_t>>{probe});
    ASSERT_EQ(arm.motorCount(), 5);
    for (int i = 0; i < 5; ++i) {
        EXPECT_TRUE(arm.robotBase().motor(i).nmp()) << i;
        EXPECT_EQ(arm.robotBase().motor(i).slvID(), sim->motor(i).slaveId);
    }
    EXPECT_EQ(arm.robotBase().sensorController(0).ctrlID(), 15);
    EXPECT_TRUE(arm.gripperIsPresent());
}

TEST_F(ArmCreationOverLine, SilentProbeLeavesClassicMotors) {
    start(orvsim::MotorKind::kClassic);
    CArmControl arm;
    arm.createFromConfigFile(jorvane_test::sampleConfigPath("orvane5W.cfg").c_str(), protocol());

    // The protocol tries the unanswered probe four times, nothing else goes out.
    EXPECT_EQ(requests().size(), 4u);
    for (const auto& request : requests()) {
        EXPECT_EQ(request, (std::vector<std::uint8_t>{0x41, 0x00, 0x00}));
    }
    ASSERT_EQ(arm.motorCount(), 5);
    for (int i = 0; i < 5; ++i) {
        EXPECT_FALSE(arm.robotBase().motor(i).nmp()) << i;
    }
}

TEST_F(ArmCreationOverLine, MissingFileSendsNothingOnTheLine) {
    start(orvsim::MotorKind::kNmp);
    CArmControl arm;
    EXPECT_THROW(arm.createFromConfigFile("no-such-orvane5W.cfg", protocol()),
                 ConfigFileOpenException);
    // The file is opened before the probe goes out, so a wrong name leaves the line untouched.
    EXPECT_TRUE(requests().empty());
}

}  // namespace
