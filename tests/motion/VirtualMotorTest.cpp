// The planner's limits against the virtual arm's motor model: the counts
// per second a configured limit gives.

#include <gtest/gtest.h>

#include <cmath>
#include <cstdint>
#include <stdexcept>
#include <string>
#include <vector>

#include "jorvane/config/ConfigFile.h"
#include "jorvane/motion/ArmDescription.h"
#include "sim/MotorModel.h"
#include "sim/VirtualArm.h"

namespace {

using jorvane::motion::JointLimits;

constexpr double kStep = 0.001;  // the motor model's own step, seconds

orvsim::MotorModel motor(std::int16_t speedLimit, std::uint8_t accelLimit) {
    const orvsim::Setup defaults;
    orvsim::MotorSetup setup;
    setup.lowerStop = -30000;
    setup.upperStop = 30000;
    setup.speedLimit = speedLimit;
    setup.accelLimit = accelLimit;
    return orvsim::MotorModel(setup, defaults.countsPerSecondPerSpeedUnit,
                              defaults.countsPerSecondSquaredPerAccelUnit);
}

void run(orvsim::MotorModel& m, double seconds) {
    for (int k = 0; k < static_cast<int>(seconds / kStep); ++k) {
        m.advance(kStep);
    }
}

TEST(MotorLimits, AreTheCountsPerSecondTheVirtualMotorRunsAt) {
    ConfigFile file(std::string(JORVANE_SAMPLE_CONFIG_DIR) + "/orvane6RG.cfg");
    const MotorDyl dyl = file.readMotorDynamic(0);
    const JointLimits limits =
        jorvane::motion::jointLimitsFromMotor(dyl.maxpspeed_nmp, dyl.maxaccel_nmp);
    EXPECT_EQ(limits.speed, 800.0);
    EXPECT_EQ(limits.acceleration, 200.0);

    orvsim::MotorModel m = motor(dyl.maxpspeed_nmp, dyl.maxaccel_nmp);
    m.commandTarget(30000 - 1, 24);
    run(m, 1.0);
    EXPECT_NEAR(m.snapshot().velocity, limits.acceleration * 1.0, 1.0);
    run(m, 5.0);
    EXPECT_NEAR(m.snapshot().velocity, limits.speed, 1e-6);

    EXPECT_THROW(jorvane::motion::jointLimitsFromMotor(0, 2), std::invalid_argument);
    EXPECT_THROW(jorvane::motion::jointLimitsFromMotor(80, 0), std::invalid_argument);
}

}  // namespace
