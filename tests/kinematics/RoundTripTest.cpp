/*
 * Runs random encoder positions of every model through forward kinematics and feeds the resulting
 * pose back to the inverse. The first test starts the inverse at the original encoders and expects
 * those same encoders back, so it first drops poses that more than one set of angles could give.
 * The second starts it from unrelated encoders, accepts whichever solution comes out, and judges
 * it by running it forward and comparing poses. Both count the cases that got through, so a run
 * that skips nearly everything fails.
 */
#include <gtest/gtest.h>

#include <cmath>
#include <cstdlib>
#include <random>
#include <vector>

#include "jorvane/kinematics/KinematicsFunctions.h"
#include "kinematics/ModelsUnderTest.h"

namespace {

using refarm::ModelUnderTest;
using ZVK::kPi;

constexpr int kConfigurations = 3000;
// Half a count on every joint, on levers of up to the arm's reach.
constexpr double kPositionTolerance = 1.0;
constexpr double kDirectionTolerance = 3e-3;

// Configurations where the pose determines the motor angles: the tool or
// flange point off the base axis (else the base direction is arbitrary) and
// the orientation away from the model's singular directions.
bool determinedByPose(const ModelUnderTest& model, const std::vector<double>& m,
                      const std::vector<double>& pose) {
    const double q1 = m[0];
    // Signed distance of the tool along the base's heading: negative when the tool lies behind the
    // base axis, near 0 when it is above or below it.
    const double radial = pose[0] * std::cos(q1) + pose[1] * std::sin(q1);
    if (model.name.rfind("Orvane5W", 0) == 0) {
        return radial > 20.0;  // the tool line in front of the shoulder
    }
    // Inclination of the wrist segment from straight up. With motors 2, 3 and 4 all at pi it is
    // pi/2, a level segment; where its sine is 0 the segment is vertical.
    const double u4 = m[1] - kPi / 2 + m[2] - kPi + kPi - m[3];
    if (model.name == "Orvane6W") {
        const double handRadial = radial;
        return std::fabs(handRadial) > 20.0 && std::fabs(std::sin(u4)) > 0.05;
    }
    // Flange point: the tool point less the right-angled segment.
    const double l3 = model.arm.segments[3];
    const auto d = refarm::toolDirection(pose[3], pose[4]);
    // Can be near 0 while the tool point is well off the axis, because the last segment reaches
    // sideways; hence the test on the flange and not on the tool.
    const double flangeRadial =
        (pose[0] - l3 * d[0]) * std::cos(q1) + (pose[1] - l3 * d[1]) * std::sin(q1);
    const bool awayFromVertical = pose[4] > 0.05 && pose[4] < kPi - 0.05;
    return std::fabs(flangeRadial) > 20.0 && awayFromVertical;
}

class RoundTrip : public ::testing::TestWithParam<ModelUnderTest> {};

TEST_P(RoundTrip, InverseOfForwardGivesBackTheStartingEncoders) {
    const ModelUnderTest& m = GetParam();
    auto model = m.create();
    model->configure(m.arm.segments, m.arm.joints);
    std::mt19937 rng(20261222);
    int checked = 0;
    for (int n = 0; n < kConfigurations; ++n) {
        const auto angles = refarm::randomAngles(m.arm, rng);
        const auto encoders = refarm::encodersOf(angles, m.arm.joints);
        std::vector<double> pose;
        model->forwardKinematics(pose, encoders);
        // The angles are read back from the rounded encoders, since the pose was computed from
        // those and not from the angles drawn.
        if (!determinedByPose(m, refarm::anglesOf(encoders, m.arm.joints), pose)) {
            continue;
        }
        ++checked;
        std::vector<std::int32_t> out(m.motors, 0);
        // The present position is the start itself, so the nearest solution is the start, and
        // another elbow or wrist solution shows up as a large difference.
        ASSERT_NO_THROW(model->inverseKinematics(out.begin(), pose, encoders))
            << "configuration " << n;
        for (std::size_t i = 0; i < m.motors; ++i) {
            ASSERT_LE(std::abs(out[i] - encoders[i]), 1) << "configuration " << n << " motor " << i;
        }
    }
    // The filter must leave most configurations to check.
    EXPECT_GT(checked, kConfigurations / 2);
}

TEST_P(RoundTrip, AnySolutionReachesTheTargetFromElsewhere) {
    const ModelUnderTest& m = GetParam();
    auto model = m.create();
    model->configure(m.arm.segments, m.arm.joints);
    std::mt19937 rng(7);
    int solved = 0;
    for (int n = 0; n < kConfigurations; ++n) {
        const auto start = refarm::encodersOf(refarm::randomAngles(m.arm, rng), m.arm.joints);
        const auto present = refarm::encodersOf(refarm::randomAngles(m.arm, rng), m.arm.joints);
        std::vector<double> target;
        model->forwardKinematics(target, start);
        std::vector<std::int32_t> out(m.motors, 0);
        try {
            model->inverseKinematics(out.begin(), target, present);
        } catch (const ZVK::NoSolutionException&) {
            continue;  // singular or nearest solution out of range: the first test covers it
        }
        ++solved;
        // Motors past motorsSolved must come back exactly as they were, with no allowance for
        // rounding.
        for (std::size_t i = m.motorsSolved; i < m.motors; ++i) {
            ASSERT_EQ(out[i], present[i]) << "motor " << i << " is not the model's to move";
        }
        std::vector<double> reached;
        model->forwardKinematics(reached, out);
        for (int k = 0; k < 3; ++k) {
            ASSERT_NEAR(reached[k], target[k], kPositionTolerance) << "configuration " << n;
        }
        if (m.reportsDirection) {
            ASSERT_NEAR(reached[4], target[4], kDirectionTolerance) << "configuration " << n;
        }
        // Psi loses precision as the tool nears vertical, so its tolerance grows with
        // 1/sin(theta): at a sine of 0.05 it is 0.06 rad. The remainder lets angles a full turn
        // apart agree.
        if (m.solvesPsi && std::sin(target[4]) > 0.05) {
            ASSERT_LT(std::fabs(std::remainder(reached[5] - target[5], ZVK::kTwoPi)),
                      kDirectionTolerance / std::sin(target[4]))
                << "configuration " << n;
        }
        // Phi is compared through direction vectors, because near vertical a large change of phi
        // hardly moves the tool.
        if (m.solvesPhi) {
            const auto want = refarm::toolDirection(target[3], target[4]);
            const auto got = refarm::toolDirection(reached[3], reached[4]);
            for (int k = 0; k < 3; ++k) {
                ASSERT_NEAR(got[k], want[k], kDirectionTolerance) << "configuration " << n;
            }
        }
    }
    EXPECT_GT(solved, kConfigurations / 2);
}

// The model name becomes part of the test name, so it must be unique and hold only letters, digits
// and underscores.
INSTANTIATE_TEST_SUITE_P(AllModels, RoundTrip, ::testing::ValuesIn(refarm::allModels()),
                         [](const auto& info) { return info.param.name; });

}  // namespace
