// Cartesian lines and paths on the sample arms' geometry: the sampled tool
// point is the forward kinematics of the rounded targets, as the arm would
// stand at them.

#include <gtest/gtest.h>

#include <cmath>
#include <memory>
#include <random>
#include <utility>
#include <vector>

#include "jorvane/motion/MotionPlanner.h"
#include "motion/PlannerArms.h"

namespace {

using jorvane::motion::CartesianOptions;
using jorvane::motion::MotionPlan;
using jorvane::motion::MotionPlanner;
using jorvane::motion::Pose;
using jorvane::motion::Sample;
using motiontest::distanceBetween;
using motiontest::PlannerCase;

// Plans lines and corner paths and measures the returned samples against plain geometry: distance
// from the line, speed between samples, duration, nearness to the corners and tool orientation.
// The first fixture runs for each arm that allSampleArms lists; the second picks an arm per test,
// since the orientation's behaviour depends on the model. Start poses come from the planner's own
// forward kinematics of an encoder position, and that position goes into the plan call beside
// them, so both describe one stance. Lengths are in mm, times in seconds and angles in radians.
constexpr double kLineLength = 150.0;
constexpr double kAcceleration = 200.0;
constexpr double kPeriod = 0.02;

class CartesianMotion : public ::testing::TestWithParam<PlannerCase> {
protected:
    // arm_ is declared before planner_, so it is complete when the planner is built from it; the
    // members must keep that order. The 100.0 is the tool speed limit and lies above the fastest
    // speed asked for here, 80 mm/s.
    CartesianMotion()
        : arm_(motiontest::sampleArm(GetParam().file, motiontest::kTestLimits)),
          planner_(arm_, 100.0) {}

    // With the blend left at 0 the tool stops at each corner. The angular speed keeps its default.
    CartesianOptions options(double speed, double blend = 0.0) const {
        CartesianOptions o;
        o.speed = speed;
        o.acceleration = kAcceleration;
        o.blendRadius = blend;
        o.period = kPeriod;
        return o;
    }

    // Tool speed between two samples.
    static double speedBetween(const Sample& a, const Sample& b) {
        // Takes the straight distance between the points, so on a curve it comes out a little
        // below the speed along the path. b must be later than a, as equal times would divide by
        // zero.
        return distanceBetween(a.pose, b.pose) / (b.time - a.time);
    }

    jorvane::motion::ArmDescription arm_;
    MotionPlanner planner_;
};

TEST_P(CartesianMotion, LinesStayOnTheLineEndAtTheGoalAndKeepTheirSpeed) {
    constexpr int kLines = 40;
    constexpr std::size_t kWindow = 10;  // samples: the rounding's jitter averaged out
    for (double speed : {10.0, 40.0, 80.0}) {
        // Seeded afresh for each speed, and both draws come before a refused line is skipped, so
        // every speed tries the same lines.
        std::mt19937 rng(4242);
        int whole = 0;
        for (int n = 0; n < kLines; ++n) {
            const auto present = motiontest::randomPosition(arm_, rng);
            const Pose start = planner_.arm().pose(present);
            const auto d = motiontest::randomDirection(rng);
            Pose goal = start;
            // Position alone changes, so the orientation stays that of the start. The duration
            // check below relies on d having length one.
            goal.x += kLineLength * d.x;
            goal.y += kLineLength * d.y;
            goal.z += kLineLength * d.z;
            const MotionPlan plan = planner_.line(start, goal, present, options(speed));
            if (plan.refused()) {
                continue;
            }
            ++whole;
            const std::vector<Sample>& s = plan.samples;
            for (const Sample& sample : s) {
                // Measured to the segment and not to the endless line, so running past either end
                // counts as leaving it too.
                ASSERT_LT(motiontest::distanceToSegment(sample.pose, start, goal), 1.0)
                    << speed << " mm/s, line " << n << " at " << sample.time << " s";
            }
            EXPECT_LT(distanceBetween(s.back().pose, goal), 0.5) << "line " << n;
            // A trapezoid: ramps at the acceleration, the speed between them.
            const double ramp = speed / kAcceleration;
            // The two ramps last 2 * ramp but cover only speed * ramp, which adds one ramp to the
            // plain travel time. At 80 mm/s: 150 / 80 + 80 / 200 = 2.275 s, with 32 mm of the 150
            // spent on ramps.
            EXPECT_NEAR(plan.duration(), kLineLength / speed + ramp, 1e-9);
            // Adding to k avoids subtracting from the unsigned size, which would wrap round for a
            // plan of fewer than 10 samples.
            for (std::size_t k = 0; k + kWindow < s.size(); ++k) {
                // Both ends of the window must lie in the steady part, or a ramp would pull the
                // average down. At 10 mm/s the window spans 0.2 s and 2 mm, so the tolerance
                // allows 0.2 mm of error.
                if (s[k].time >= ramp && s[k + kWindow].time <= plan.duration() - ramp) {
                    ASSERT_NEAR(speedBetween(s[k], s[k + kWindow]), speed, 0.1 * speed)
                        << speed << " mm/s, line " << n << " at " << s[k].time << " s";
                }
            }
        }
        // Random positions lie near singular poses and range ends often
        // enough; a quarter of the lines must pass whole.
        EXPECT_GE(whole, kLines / 4) << speed << " mm/s";
    }
}

TEST_P(CartesianMotion, FourBlendedCornersArePassedNearWithoutSlowingDown) {
    constexpr double kSpeed = 50.0;
    constexpr double kBlend = 10.0;
    const auto present = motiontest::roomyPosition(arm_);
    const Pose start = planner_.arm().pose(present);
    // A 100 by 100 square behind the start, level and upright, from and back
    // to the middle of one side.
    const double square[][2] = {{0, 50}, {-100, 50}, {-100, -50}, {0, -50}, {0, 0}};
    for (bool level : {true, false}) {
        // The start comes first, so poses[1] to poses[4] are the corners and poses[5] is the start
        // again.
        std::vector<Pose> poses{start};
        for (const auto& c : square) {
            // Each corner is an offset from the start, not from the corner before it.
            Pose p = start;
            p.x += c[0];
            (level ? p.y : p.z) += c[1];
            poses.push_back(p);
        }
        const MotionPlan plan = planner_.cartesianPath(poses, present, options(kSpeed, kBlend));
        ASSERT_FALSE(plan.refused()) << plan.refusal->message;
        const std::vector<Sample>& s = plan.samples;
        for (std::size_t c = 1; c <= 4; ++c) {
            double nearest = 1e9;
            for (const Sample& sample : s) {
                nearest = std::min(nearest, distanceBetween(sample.pose, poses[c]));
            }
            // The two bounds belong together: within the blend radius the corner is not cut too
            // widely, and more than 1 mm away it is really rounded and not driven into.
            EXPECT_LT(nearest, kBlend) << "corner " << c;
            EXPECT_GT(nearest, 1.0) << "corner " << c << " not rounded";
        }
        // The way needed to reach full speed from rest: 50 * 50 / (2 * 200) = 6.25 mm. Sample
        // pairs that touch this stretch at either end are left out, so the start and the final
        // stop do not count as slowing down.
        const double ramp = kSpeed * kSpeed / (2 * kAcceleration);
        double slowest = kSpeed;
        for (std::size_t k = 1; k < s.size(); ++k) {
            if (s[k - 1].distance > ramp && s[k].distance < s.back().distance - ramp) {
                slowest = std::min(slowest, speedBetween(s[k - 1], s[k]));
            }
        }
        EXPECT_GE(slowest, 0.5 * kSpeed) << (level ? "level" : "upright");
        EXPECT_LT(distanceBetween(s.back().pose, start), 0.5);

        // Without a blend the tool stops at each corner.
        const MotionPlan sharp = planner_.cartesianPath(poses, present, options(kSpeed));
        ASSERT_FALSE(sharp.refused()) << sharp.refusal->message;
        for (std::size_t c = 1; c <= 4; ++c) {
            double nearest = 1e9;
            for (const Sample& sample : sharp.samples) {
                nearest = std::min(nearest, distanceBetween(sample.pose, poses[c]));
            }
            EXPECT_LT(nearest, 0.5) << "corner " << c;
        }
        // A stop costs speed / acceleration = 0.25 s against passing at full speed, half of it
        // braking and half speeding up again. Four corners make 1 s, and the test asks for half of
        // that, 0.5 s.
        EXPECT_GT(sharp.duration(), plan.duration() + 4 * kSpeed / kAcceleration / 2);
    }
}

// The model name becomes part of the test name, so it must be unique among the arms and hold only
// letters, digits and underscores.
INSTANTIATE_TEST_SUITE_P(SampleArms, CartesianMotion,
                         ::testing::ValuesIn(motiontest::allSampleArms()),
                         [](const auto& info) { return info.param.model; });

// How the orientation goes along a line, model by model.
class LineOrientation : public ::testing::Test {
protected:
    // A sample arm where it has room around the tool.
    struct Roomy {
        MotionPlanner planner;
        std::vector<std::int32_t> present;
        Pose start;
    };
    static Roomy roomy(const char* file) {
        // The pose and position are worked out while this local planner is still intact; it is
        // moved into the result last.
        MotionPlanner planner(motiontest::sampleArm(file, motiontest::kTestLimits));
        auto present = motiontest::roomyPosition(planner.arm().description());
        const Pose start = planner.arm().pose(present);
        return {std::move(planner), std::move(present), start};
    }
    // Compares the rotations themselves, since different sets of angles can describe the same one.
    // The inner call is qualified because this member hides the namespace's function of the same
    // name.
    static double angleBetween(const Pose& a, const Pose& b) {
        return jorvane::motion::angleBetween(
            jorvane::motion::quaternionOf(jorvane::motion::rotationOf(a)),
            jorvane::motion::quaternionOf(jorvane::motion::rotationOf(b)));
    }
    static double directionAngle(const jorvane::motion::Vector3& a,
                                 const jorvane::motion::Vector3& b) {
        // Both vectors must have length one. Rounding can bring the product of two equal
        // directions just above 1, where acos would give NaN.
        return std::acos(std::min(1.0, a.x * b.x + a.y * b.y + a.z * b.z));
    }
    static CartesianOptions slow() {
        CartesianOptions o;
        o.speed = 20.0;
        return o;
    }
};

TEST_F(LineOrientation, TheWholeRotationFollowsTheSlerp) {
    const auto [p, present, start] = roomy("orvane6RT.cfg");
    Pose goal = start;
    goal.x -= 80.0;
    goal.theta -= 0.3;
    goal.psi += 0.4;
    const MotionPlan plan = p.line(start, goal, present, slow());
    ASSERT_FALSE(plan.refused()) << plan.refusal->message;
    const auto a = jorvane::motion::quaternionOf(jorvane::motion::rotationOf(start));
    const auto b = jorvane::motion::quaternionOf(jorvane::motion::rotationOf(goal));
    for (const Sample& s : plan.samples) {
        // The turn is expected to keep pace with the travel: 40 mm along the 80 mm line, the tool
        // should be halfway through the slerp, within 0.005 rad.
        const auto expected = jorvane::motion::slerp(a, b, s.distance / 80.0);
        EXPECT_LT(jorvane::motion::angleBetween(
                      jorvane::motion::quaternionOf(jorvane::motion::rotationOf(s.pose)), expected),
                  0.005)
            << "at " << s.time << " s";
    }
}

TEST_F(LineOrientation, TheLastSegmentSwingsAlongTheGreatCircle) {
    const auto [p, present, start] = roomy("orvane6RG.cfg");
    Pose goal = start;
    goal.x -= 80.0;
    goal.phi += 0.3;
    goal.theta -= 0.3;
    goal.psi += 2.0;  // not the model's to take: no part in the path
    const MotionPlan plan = p.line(start, goal, present, slow());
    ASSERT_FALSE(plan.refused()) << plan.refusal->message;
    const auto from = jorvane::motion::rotationOf(start).zAxis();
    const auto to = jorvane::motion::rotationOf(goal).zAxis();
    const double whole = directionAngle(from, to);
    for (const Sample& s : plan.samples) {
        const auto d = jorvane::motion::rotationOf(s.pose).zAxis();
        const double u = s.distance / 80.0;
        // On the great circle, as far along it as the tool point is along the line.
        EXPECT_NEAR(directionAngle(from, d), u * whole, 0.005) << "at " << s.time << " s";
        // The angle from the start alone would allow a whole cone of directions. With the angle to
        // the goal as well, the two add up to the full swing, which happens only on the arc
        // between them.
        EXPECT_NEAR(directionAngle(d, to), (1 - u) * whole, 0.005) << "at " << s.time << " s";
    }
}

TEST_F(LineOrientation, TheStraightWristTiltsThroughStraightDown) {
    const MotionPlanner p = roomy("orvane6W.cfg").planner;
    const auto& arm = p.arm().description();
    auto present = motiontest::roomyPosition(arm);
    // Copied before either wrist joint is set, so the two positions differ in that joint alone.
    // Their poses come from forward kinematics, so both ends can be reached.
    auto tiltedOn = present;
    // The wrist pointing down, 10 degrees either side of the vertical.
    present[3] = ZVK::angleToEncoder(ZVK::degreesToRadians(100.0), arm.joints[3]);
    tiltedOn[3] = ZVK::angleToEncoder(ZVK::degreesToRadians(80.0), arm.joints[3]);
    const Pose start = p.arm().pose(present);
    const Pose goal = p.arm().pose(tiltedOn);
    const MotionPlan plan = p.line(start, goal, present, slow());
    ASSERT_FALSE(plan.refused()) << plan.refusal->message;
    double lowest = ZVK::kPi;
    for (const Sample& s : plan.samples) {
        lowest = std::min(lowest, s.pose.theta);
    }
    // Straight down is theta = pi, so ten degrees off it is 170 degrees at both ends. The bound of
    // 169.5 leaves half a degree for rounding and fails a path that swings away from the vertical.
    EXPECT_GT(lowest, ZVK::kPi - ZVK::degreesToRadians(10.5));
    EXPECT_EQ(plan.samples.back().encoders[3], tiltedOn[3]);
    // Speeding up and braking mirror each other, so the middle sample is also the middle of the
    // tilt, where the wrist points straight down.
    EXPECT_NEAR(plan.samples[plan.samples.size() / 2].pose.theta, ZVK::kPi, 0.01);
}

TEST_F(LineOrientation, ATurnOnTheSpotTakesItsAngularSpeed) {
    const auto [p, present, start] = roomy("orvane6RT.cfg");
    Pose goal = start;
    // The tool point does not move, so the line has no length to take its time from and the angle
    // must set the pace. The ramps follow at 200 * 0.5 / 50 = 2 rad/s^2, or 0.25 s each.
    goal.psi += 0.5;
    CartesianOptions o;
    o.speed = 50.0;
    o.acceleration = 200.0;
    o.angularSpeed = 0.5;
    const MotionPlan plan = p.line(start, goal, present, o);
    ASSERT_FALSE(plan.refused()) << plan.refusal->message;
    // Half a radian at half a radian a second, the ramps at the tool's
    // acceleration in proportion: 1 s and a quarter.
    EXPECT_NEAR(plan.duration(), 1.25, 1e-9);
    for (std::size_t k = 1; k < plan.samples.size(); ++k) {
        const Sample& s = plan.samples[k];
        EXPECT_LT(distanceBetween(s.pose, start), 0.5);
        EXPECT_LT(angleBetween(plan.samples[k - 1].pose, s.pose) /
                      (s.time - plan.samples[k - 1].time),
                  0.5 * 1.1);
    }
    EXPECT_LT(angleBetween(plan.samples.back().pose, goal), 0.005);
}

}  // namespace
