// The planner's limits and the streaming against the virtual arm's motor
// model: the counts per second a configured limit gives, and a motor that
// goes towards each target sent at its own limits.

#include <gtest/gtest.h>

#include <cmath>
#include <cstdint>
#include <stdexcept>
#include <string>
#include <vector>

#include "jorvane/config/ConfigFile.h"
#include "jorvane/motion/ArmDescription.h"
#include "jorvane/motion/ServoLimiter.h"
#include "sim/MotorModel.h"
#include "sim/VirtualArm.h"

namespace {

using jorvane::motion::JointLimits;
using jorvane::motion::ServoLimiter;

constexpr double kStep = 0.001;  // the motor model's own step, seconds
constexpr double kPeriod = 0.02;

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

class StreamedMotor : public ::testing::Test {
protected:
    static constexpr std::int16_t kSpeedUnits = 300;
    static constexpr std::uint8_t kAccelUnits = 50;

    StreamedMotor()
        : motor_(motor(kSpeedUnits, kAccelUnits)),
          servo_({jorvane::motion::jointLimitsFromMotor(kSpeedUnits, kAccelUnits)},
                 {{-30000, 30000}}, kPeriod) {
        const std::int32_t here = motor_.encoder();
        servo_.reset(&here);
    }

    // One exchange: the motor reports, is sent its target, and runs a period.
    std::int32_t exchange() {
        const std::int32_t measured = motor_.encoder();
        const std::int32_t sent = *servo_.step(&measured);
        motor_.commandTarget(static_cast<std::int16_t>(sent), 24);
        run(motor_, kPeriod);
        return measured;
    }

    orvsim::MotorModel motor_;
    ServoLimiter servo_;
};

TEST_F(StreamedMotor, FollowsTheCommandedMotionAndRestsOnTheTarget) {
    const std::int32_t target = 15000;
    servo_.setTarget(&target);
    double worstLag = 0;
    int exchanges = 0;
    for (; exchanges < 1000 &&
           !(servo_.atTarget() && motor_.snapshot().velocity == 0 && motor_.encoder() == target);
         ++exchanges) {
        exchange();
        worstLag = std::max(worstLag, std::fabs(motor_.encoder() - servo_.commandedPosition(0)));
    }
    EXPECT_EQ(motor_.encoder(), target);
    // 15000 counts at 3000 counts/s with ramps at 5000 counts/s^2: 5.6 s; the
    // motor a few periods behind at most.
    EXPECT_LT(exchanges * kPeriod, 5.6 + 0.2);
    EXPECT_LT(worstLag, 3000 * 3 * kPeriod);
}

TEST_F(StreamedMotor, LeftAloneMidwayComesToRestWithinOneSegment) {
    const std::int32_t target = 25000;
    servo_.setTarget(&target);
    std::int32_t lastMeasured = 0;
    for (int k = 0; k < 100; ++k) {  // two seconds: at full speed
        lastMeasured = exchange();
    }
    ASSERT_GT(motor_.snapshot().velocity, 2900.0);
    // The host goes away: the motor runs on to its last target and stops.
    run(motor_, 3.0);
    EXPECT_EQ(motor_.snapshot().velocity, 0.0);
    EXPECT_LE(std::abs(motor_.encoder() - lastMeasured), servo_.segment(0));
    EXPECT_LT(motor_.encoder(), target);
}

}  // namespace
