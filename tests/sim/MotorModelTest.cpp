/*
 * Puts a single simulated motor through commands and checks its position, speed and status. No
 * wall clock takes part: time passes through advance, called directly or by runUntilAtRest, so
 * results do not depend on the machine. The stops are fixed in space while the reading can be
 * redeclared, which is why expected readings at a stop are worked out from the declared value plus
 * the distance travelled.
 */
#include <gtest/gtest.h>

#include "sim/MotorModel.h"

namespace {

using orvsim::MotorModel;
using orvsim::MotorSetup;

constexpr double kSpeedUnit = 10.0;   // counts/s per speed unit
constexpr double kAccelUnit = 100.0;  // counts/s^2 per accel unit

MotorSetup motorSetup(std::int32_t lower, std::int32_t upper, std::int32_t start) {
    MotorSetup setup;
    setup.lowerStop = lower;
    setup.upperStop = upper;
    setup.startPosition = start;
    setup.speedLimit = 100;  // 1000 counts/s
    setup.accelLimit = 50;   // 5000 counts/s^2
    return setup;
}

// Seconds of simulated time until the motor stops moving, in steps of dt.
double runUntilAtRest(MotorModel& motor, double dt, double limit) {
    // The limit keeps a motor that never settles from hanging the test. The loop also ends on a
    // crash, so callers check position or status as well as time.
    double t = 0.0;
    while (motor.status() == orvsim::kStatusMoving && t < limit) {
        motor.advance(dt);
        t += dt;
    }
    return t;
}

TEST(SimMotorModel, ArrivesInTheTimeItsSpeedAndAccelerationAllow) {
    MotorModel motor(motorSetup(-40000, 40000, 0), kSpeedUnit, kAccelUnit);
    motor.commandTarget(10000, 24);
    EXPECT_EQ(motor.status(), orvsim::kStatusMoving);
    motor.advance(1.0);
    EXPECT_EQ(motor.wireVelocity(), 100);  // cruising at the limit
    // 0.2 s up to speed, 9.6 s cruising, 0.2 s braking.
    const double t = 1.0 + runUntilAtRest(motor, 0.01, 60.0);
    // Each ramp covers 100 counts, which leaves 9800 at 1000 counts/s, so the whole move takes
    // about 10.2 s. The bounds leave room for the steps of 0.01 s.
    EXPECT_GT(t, 9.8);
    EXPECT_LT(t, 10.3);
    EXPECT_EQ(motor.encoder(), 10000);
    EXPECT_EQ(motor.status(), orvsim::kStatusAtRest);
    EXPECT_EQ(motor.wireVelocity(), 0);
}

TEST(SimMotorModel, UsesTheNegativeLimitTowardsFallingCounts) {
    MotorModel motor(motorSetup(-40000, 40000, 0), kSpeedUnit, kAccelUnit);
    // The positive limit stays at 100, so a motor using the wrong one would arrive in about half
    // the time. At 500 counts/s, 5000 counts and the ramps take about 10.1 s.
    motor.negativeSpeedLimit = 50;
    motor.commandTarget(-5000, 24);
    motor.advance(2.0);
    EXPECT_EQ(motor.wireVelocity(), -50);
    const double t = 2.0 + runUntilAtRest(motor, 0.01, 60.0);
    EXPECT_GT(t, 9.9);  // 5000 counts at 500 counts/s
    EXPECT_LT(t, 10.4);
}

TEST(SimMotorModel, DrivenTowardsAStopItComesToRestThere) {
    // The stop search: declare -31000, aim for 32000.
    MotorModel motor(motorSetup(-12000, 8000, 0), kSpeedUnit, kAccelUnit);
    // The motor stands at 0 in space and now reads -31000. The target is 63000 counts up but the
    // stop only 8000, about 8 s away, so it still moves after 5 s and is held after 15 s.
    motor.declarePosition(-31000, 8);
    motor.commandTarget(32000, 24);
    motor.advance(5.0);
    EXPECT_GT(motor.wireVelocity(), 0);
    motor.advance(10.0);
    EXPECT_EQ(motor.wireVelocity(), 0);
    EXPECT_EQ(motor.wirePosition(), -31000 + 8000);
    EXPECT_EQ(motor.status(), orvsim::kStatusAtRest);
    EXPECT_GT(motor.pwm(), 0);  // still pushing
    // Declaring the stop's reading and moving away works as calibration does.
    motor.declarePosition(500, 24);
    motor.commandTarget(-3000, 24);
    runUntilAtRest(motor, 0.01, 60.0);
    // The reading follows the last declaration: from 500 at the stop down to -3000 is a move of
    // 3500 counts, well inside the range.
    EXPECT_EQ(motor.encoder(), -3000);
}

TEST(SimMotorModel, TheWireCarriesTheLow16BitsOfTheReading) {
    MotorModel motor(motorSetup(-80000, 80000, 0), kSpeedUnit, kAccelUnit);
    motor.teleport(40000);
    EXPECT_EQ(motor.encoder(), 40000);
    EXPECT_EQ(motor.wirePosition(), 40000 - 65536);
    // A target is taken sign-extended: 32000 lies below 40000.
    motor.commandTarget(32000, 24);
    // The move goes down by 8000 counts. Measured against the wire reading of -25536, the target
    // would seem to lie above and the motor would turn the wrong way.
    runUntilAtRest(motor, 0.01, 60.0);
    EXPECT_EQ(motor.encoder(), 32000);
}

TEST(SimMotorModel, CrashesIntoItsObstacleUntilTheNextCommand) {
    MotorModel motor(motorSetup(-40000, 40000, 0), kSpeedUnit, kAccelUnit);
    // The obstacle is on the way to 6000, inside the stops. Meeting it counts as a crash, whereas
    // reaching a stop ends at rest.
    motor.setObstacle(2500);
    motor.commandTarget(6000, 24);
    motor.advance(10.0);
    EXPECT_EQ(motor.status(), orvsim::kStatusCrashed);
    EXPECT_EQ(motor.encoder(), 2500);
    EXPECT_EQ(motor.wireVelocity(), 0);
    motor.commandTarget(0, 24);
    EXPECT_EQ(motor.status(), orvsim::kStatusMoving);
    runUntilAtRest(motor, 0.01, 60.0);
    EXPECT_EQ(motor.encoder(), 0);
}

TEST(SimMotorModel, FlagsIdleFreezeAndMove) {
    MotorModel motor(motorSetup(-40000, 40000, 0), kSpeedUnit, kAccelUnit);
    EXPECT_EQ(motor.status(), orvsim::kStatusIdle);
    motor.commandTarget(20000, 24);
    motor.advance(1.0);
    const std::int32_t there = motor.encoder();
    motor.commandTarget(-5, 8);  // freeze: holds where it stands
    motor.advance(1.0);
    // Equality is exact, so a freeze holds at once: braking from 1000 counts/s would have added
    // about 100 counts. The -5 sent along is not used as a target.
    EXPECT_EQ(motor.encoder(), there);
    EXPECT_EQ(motor.status(), orvsim::kStatusAtRest);
    // With flags 0 the target is ignored as well, and the motor goes idle instead of holding.
    motor.commandTarget(20000, 0);
    motor.advance(1.0);
    EXPECT_EQ(motor.encoder(), there);
    EXPECT_EQ(motor.status(), orvsim::kStatusIdle);
    motor.crash();
    EXPECT_EQ(motor.status(), orvsim::kStatusCrashed);
    // Clears the crash without a new target and leaves the motor holding.
    motor.allOn();
    EXPECT_EQ(motor.status(), orvsim::kStatusAtRest);
}

}  // namespace
