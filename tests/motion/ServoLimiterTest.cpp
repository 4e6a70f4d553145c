// Streaming toward a changing target: the commanded motion keeps to the
// limits every step, the newest target wins, and nothing sent lies further
// from the arm than one segment.

#include <gtest/gtest.h>

#include <cmath>
#include <random>
#include <stdexcept>
#include <vector>

#include "jorvane/common/Exception.h"
#include "jorvane/motion/ServoLimiter.h"

namespace {

using jorvane::motion::EncoderRange;
using jorvane::motion::JointLimits;
using jorvane::motion::ServoLimiter;

constexpr double kPeriod = 0.02;
// Speed in counts per second, then acceleration in counts per second squared. Over one period the
// speeds may change by 80, 40 and 180, so the three motors ramp at very different rates.
const std::vector<JointLimits> kLimits{{800, 4000}, {1500, 2000}, {300, 9000}};
const std::vector<EncoderRange> kRanges{{-20000, 20000}, {0, 30000}, {-500, 500}};

TEST(ServoLimiter, KeepsEveryStepWithinTheSpeedAndAccelerationLimits) {
    ServoLimiter servo(kLimits, kRanges, kPeriod);
    const std::int32_t start[] = {0, 15000, 0};
    servo.reset(start);
    std::mt19937 rng(9);
    std::vector<double> position(3);
    std::vector<double> velocity(3, 0.0);
    // The starting positions are kept so that the first step is held to the limits too, as a
    // change from rest.
    for (int m = 0; m < 3; ++m) {
        position[static_cast<std::size_t>(m)] = servo.commandedPosition(m);
    }
    const std::int32_t* sent = nullptr;
    for (int step = 0; step < 3000; ++step) {
        // 37 steps are 0.74 s, while motor 1 needs 1500 / 2000 = 0.75 s to reach its speed from
        // rest, so new targets also arrive in the middle of a ramp.
        if (step % 37 == 0) {  // a new target now and then, anywhere in range
            std::int32_t target[3];
            for (std::size_t m = 0; m < 3; ++m) {
                target[m] = std::uniform_int_distribution<std::int32_t>(kRanges[m].min,
                                                                        kRanges[m].max)(rng);
            }
            // The array goes out of scope before the next step, so setTarget has to take over the
            // values and not the pointer.
            servo.setTarget(target);
        }
        // The arm follows perfectly: it reports where it was commanded.
        std::int32_t measured[3];
        for (int m = 0; m < 3; ++m) {
            measured[m] = static_cast<std::int32_t>(std::lround(servo.commandedPosition(m)));
        }
        sent = servo.step(measured);
        for (int m = 0; m < 3; ++m) {
            const auto i = static_cast<std::size_t>(m);
            const double p = servo.commandedPosition(m);
            const double v = servo.commandedVelocity(m);
            ASSERT_LE(std::fabs(v), kLimits[i].speed + 1e-9) << "motor " << m << " step " << step;
            // Compared with the step before, so a jump in speed at a change of target would show
            // here; for motor 0 the bound is 4000 * 0.02 = 80 counts per second.
            ASSERT_LE(std::fabs(v - velocity[i]), kLimits[i].acceleration * kPeriod + 1e-9)
                << "motor " << m << " step " << step;
            ASSERT_LE(std::fabs(p - position[i]), kLimits[i].speed * kPeriod + 1e-9)
                << "motor " << m << " step " << step;
            // What is sent is a whole number of counts, hence the half count on top of the
            // segment.
            ASSERT_LE(std::abs(sent[m] - measured[m]), servo.segment(m) + 0.5);
            ASSERT_TRUE(kRanges[i].holds(sent[m]));
            position[i] = p;
            velocity[i] = v;
        }
    }
}

TEST(ServoLimiter, TheNewestTargetWinsAndIsReachedAtRest) {
    ServoLimiter servo(kLimits, kRanges, kPeriod);
    const std::int32_t start[] = {0, 15000, 0};
    servo.reset(start);
    const std::int32_t first[] = {5000, 20000, 400};
    const std::int32_t newest[] = {-3000, 10000, -400};
    servo.setTarget(first);
    // No step lies between the two calls. Motor 0 would go up for the first target and must go
    // down for this one, so any trace of the first breaks the bounds below.
    servo.setTarget(newest);
    const std::int32_t* sent = nullptr;
    std::int32_t measured[] = {0, 15000, 0};
    // The longest move, motor 1's 5000 counts, takes about 5000 / 1500 + 0.75 = 4.1 s, or some 205
    // steps; the cap only ends a run that never arrives.
    for (int step = 0; step < 2000 && !servo.atTarget(); ++step) {
        sent = servo.step(measured);
        for (int m = 0; m < 3; ++m) {
            // Straight there from where it stood: the first target is never
            // headed for, nor is the newest passed.
            const double p = servo.commandedPosition(m);
            ASSERT_GE(p, std::min(start[m], newest[m]) - 1e-9) << "motor " << m;
            ASSERT_LE(p, std::max(start[m], newest[m]) + 1e-9) << "motor " << m;
            measured[m] = static_cast<std::int32_t>(std::lround(p));
        }
    }
    // Tells an arrival from a loop that merely ran out of steps.
    ASSERT_TRUE(servo.atTarget());
    for (int m = 0; m < 3; ++m) {
        EXPECT_EQ(sent[m], newest[m]);
        EXPECT_EQ(servo.commandedVelocity(m), 0.0);
    }
}

TEST(ServoLimiter, StaysOneSegmentAheadOfAnArmThatDoesNotMove) {
    ServoLimiter servo(kLimits, kRanges, kPeriod);
    const std::int32_t start[] = {0, 15000, 0};
    servo.reset(start);
    const std::int32_t far[] = {20000, 0, 500};
    servo.setTarget(far);
    for (int step = 0; step < 500; ++step) {
        // The arm is reported at its start every time. Over these 10 s motor 0 could otherwise
        // travel about 7900 counts, but what is sent has to stay within 96 of the start.
        const std::int32_t* sent = servo.step(start);
        for (int m = 0; m < 3; ++m) {
            ASSERT_LE(std::abs(sent[m] - start[m]), servo.segment(m) + 0.5) << "motor " << m;
        }
    }
    // A period's travel at the speed limit plus the braking distance from it.
    EXPECT_DOUBLE_EQ(servo.segment(0), 800 * kPeriod + 800.0 * 800 / (2 * 4000));
}

TEST(ServoLimiter, RefusesWhatIsOutOfRangeAndStepsOnlyOnceToldWhereTheArmIs) {
    ServoLimiter servo(kLimits, kRanges, kPeriod);
    const std::int32_t start[] = {0, 15000, 0};
    const std::int32_t target[] = {100, 15000, 0};
    // Both calls need a reset first: without it there is no position to start the motion from.
    EXPECT_THROW(servo.step(start), std::logic_error);
    EXPECT_THROW(servo.setTarget(target), std::logic_error);
    servo.reset(start);
    servo.setTarget(target);
    // Only motor 2 is out, by one count past its 500, yet the whole target must be refused.
    const std::int32_t outside[] = {100, 15000, 501};
    EXPECT_THROW(servo.setTarget(outside), MotorOutOfRangeException);
    // The target before it stands.
    for (int step = 0; step < 200; ++step) {
        // The arm is still reported at 0, and motor 0's segment is 16 + 80 = 96 counts. The
        // commanded position is expected to reach 100 all the same: the segment bounds what is
        // sent, not the planned motion.
        servo.step(start);
    }
    EXPECT_TRUE(servo.atTarget());
    EXPECT_EQ(servo.commandedPosition(0), 100.0);
    // Motor 2 shows that nothing of the refused target was taken, as motor 0 had 100 in both.
    EXPECT_EQ(servo.commandedPosition(2), 0.0);

    // No motors at all, then lists of unequal length, a period of zero, a speed of zero and, last,
    // seven motors. Each call has a single thing wrong, so a refusal can be put down to it.
    EXPECT_THROW(ServoLimiter({}, {}, kPeriod), std::invalid_argument);
    EXPECT_THROW(ServoLimiter(kLimits, {kRanges[0]}, kPeriod), std::invalid_argument);
    EXPECT_THROW(ServoLimiter(kLimits, kRanges, 0.0), std::invalid_argument);
    EXPECT_THROW(ServoLimiter({{0, 100}}, {kRanges[0]}, kPeriod), std::invalid_argument);
    EXPECT_THROW(ServoLimiter(std::vector<JointLimits>(7, kLimits[0]),
                              std::vector<EncoderRange>(7, kRanges[0]), kPeriod),
                 std::invalid_argument);
}

}  // namespace
