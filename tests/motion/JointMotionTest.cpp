// Joint-space paths and timed trajectories: on time, through their points,
// within the joints' limits.

#include <gtest/gtest.h>

#include <cmath>
#include <cstdlib>
#include <vector>

#include "jorvane/kinematics/JointParameters.h"
#include "jorvane/motion/MotionPlanner.h"
#include "motion/PlannerArms.h"

namespace {

using jorvane::motion::ArmDescription;
using jorvane::motion::JointPathOptions;
using jorvane::motion::MotionPlan;
using jorvane::motion::MotionPlanner;
using jorvane::motion::RefusalReason;
using jorvane::motion::Sample;
using jorvane::motion::TrajectoryPoint;
using motiontest::PlannerCase;

// Runs the planner's two joint-space entries, jointPath and trajectory, on each arm that
// allSampleArms lists, and checks the encoder targets sample by sample. The fixture supplies an
// arm, its planner and a present position with room to move; the tests derive waypoints or timed
// points from that position and hand it over as the place where the arm stands. Joint paths are
// judged in counts, while trajectories are given in radians and converted with the arm's own joint
// parameters for comparison. The last test lowers one joint's limit to provoke refusals.
constexpr double kPeriod = 0.02;

class JointMotion : public ::testing::TestWithParam<PlannerCase> {
protected:
    // Members are initialised in the order of their declaration, and motors_ reads planner_, which
    // in turn is built from arm_. Keep that order when adding members.
    JointMotion()
        : arm_(motiontest::sampleArm(GetParam().file, motiontest::kTestLimits)),
          planner_(arm_),
          motors_(static_cast<std::size_t>(planner_.arm().motorCount())),
          present_(motiontest::roomyPosition(arm_)) {}

    // The present position with each joint moved by a share of its range.
    std::vector<std::int32_t> movedBy(double share) const {
        std::vector<std::int32_t> w = present_;
        for (std::size_t j = 0; j < motors_; ++j) {
            const auto& r = arm_.encoderRanges[j];
            // The way left towards the end the joint moves to, as a positive number: up to max for
            // a positive share, down to min otherwise. The sign of the share then gives the
            // direction.
            const double room = share > 0 ? r.max - present_[j] : present_[j] - r.min;
            // The factor grows with the joint, so the joints travel unequal parts of their room.
            // With a share of 0.3, the first joint takes 0.15 of its room and the sixth 0.3. The
            // cast drops the fraction, so the step never grows by rounding.
            w[j] = present_[j] + static_cast<std::int32_t>(share * room * (1.0 + 0.2 * j) / 2.0);
        }
        return w;
    }

    ArmDescription arm_;
    MotionPlanner planner_;
    std::size_t motors_;
    std::vector<std::int32_t> present_;
};

TEST_P(JointMotion, PathsRunStraightInJointSpaceAndStopAtEachWaypoint) {
    // One waypoint lies above the present position and one below it, so the second leg turns back
    // in each joint.
    const std::vector<std::vector<std::int32_t>> waypoints{movedBy(0.3), movedBy(-0.2)};
    JointPathOptions o;
    o.speedFraction = 0.5;
    o.accelerationFraction = 0.25;
    o.period = kPeriod;
    const MotionPlan plan = planner_.jointPath(waypoints, present_, o);
    ASSERT_FALSE(plan.refused()) << plan.refusal->message;
    const std::vector<Sample>& s = plan.samples;
    ASSERT_GT(s.size(), 10u);
    for (std::size_t j = 0; j < motors_; ++j) {
        EXPECT_EQ(s.back().encoders[j], waypoints.back()[j]);
    }
    // The sample nearest the first waypoint: the path stops there, at rest
    // within a count or two.
    auto offBy = [&](const Sample& sample, const std::vector<std::int32_t>& w) {
        // The joint furthest off decides, so a sample counts as near only if all joints are near.
        int worst = 0;
        for (std::size_t j = 0; j < motors_; ++j) {
            worst = std::max(worst, std::abs(sample.encoders[j] - w[j]));
        }
        return worst;
    };
    std::size_t stop = 0;
    for (std::size_t k = 1; k < s.size(); ++k) {
        // The strict comparison keeps the first of equally near samples.
        if (offBy(s[k], waypoints[0]) < offBy(s[stop], waypoints[0])) {
            stop = k;
        }
    }
    EXPECT_LE(offBy(s[stop], waypoints[0]), 2);
    double fastest = 0;  // share of the joint's speed limit
    for (std::size_t k = 1; k < s.size(); ++k) {
        for (std::size_t j = 0; j < motors_; ++j) {
            const double speed = std::abs(s[k].encoders[j] - s[k - 1].encoders[j]) / kPeriod;
            // Each target is rounded to a whole count, so the difference of two can be one count
            // too large. Over one period of 0.02 s that count looks like 50 counts/s, which is the
            // allowance added here.
            ASSERT_LE(speed, o.speedFraction * arm_.jointLimits[j].speed + 1 / kPeriod)
                << "joint " << j + 1 << " at " << s[k].time;
            // Must end above 0.95 * 0.5 = 0.475, so that a plan that merely crawls along within
            // the limits fails as well.
            fastest = std::max(fastest, speed / arm_.jointLimits[j].speed);
        }
        // Every joint the same share of its way along the leg, as far as the
        // rounding of two targets tells.
        const std::vector<std::int32_t>& from = k <= stop ? present_ : waypoints[0];
        const std::vector<std::int32_t>& to = waypoints[k <= stop ? 0 : 1];
        // The joint with the most counts to travel measures progress best, as one count of
        // rounding is the smallest share of its way.
        std::size_t longest = 0;
        for (std::size_t j = 1; j < motors_; ++j) {
            if (std::abs(to[j] - from[j]) > std::abs(to[longest] - from[longest])) {
                longest = j;
            }
        }
        // The cast keeps the division from being done in whole numbers. If this joint stands at
        // 1500 on its way from 1000 to 3000, u is 0.25, and a joint with 400 counts to go must be
        // 100 along, give or take one.
        const double u = static_cast<double>(s[k].encoders[longest] - from[longest]) /
                         (to[longest] - from[longest]);
        for (std::size_t j = 0; j < motors_; ++j) {
            ASSERT_NEAR(s[k].encoders[j], from[j] + u * (to[j] - from[j]), 1.0)
                << "joint " << j + 1 << " at " << s[k].time;
        }
    }
    // The joint that sets the pace runs close to its share of the limit.
    EXPECT_GT(fastest, 0.95 * o.speedFraction);
}

TEST_P(JointMotion, TrajectoriesAreSampledOnTimeThroughTheirPoints) {
    constexpr int kPoints = 50;
    constexpr double kDuration = 5.0;
    const std::vector<double> start = refarm::anglesOf(present_, arm_.joints);
    for (bool withVelocities : {true, false}) {
        SCOPED_TRACE(withVelocities ? "velocities given" : "velocities chosen");
        // A slow swing of every joint, 0.2 rad out and back.
        std::vector<TrajectoryPoint> points;
        for (int i = 1; i <= kPoints; ++i) {
            const double t = kDuration * i / kPoints;
            TrajectoryPoint p;
            p.time = t;
            for (std::size_t j = 0; j < motors_; ++j) {
                // One full turn of the cosine over the whole duration, so the swing starts and
                // ends at rest, as the arm does.
                const double w = 2 * ZVK::kPi / kDuration;
                p.positions.push_back(start[j] + 0.1 * (1 - std::cos(w * t)));
                if (withVelocities) {
                    // The derivative of the position above. In the other pass velocities stays
                    // empty, which leaves the slopes to the planner.
                    p.velocities.push_back(0.1 * w * std::sin(w * t));
                }
            }
            points.push_back(p);
        }
        const MotionPlan plan = planner_.trajectory(points, present_, kPeriod);
        ASSERT_FALSE(plan.refused()) << plan.refusal->message;
        const std::vector<Sample>& s = plan.samples;
        // 5 s at 0.02 s makes 250 periods, and the sample at time zero is one more: 251.
        ASSERT_EQ(s.size(), static_cast<std::size_t>(kDuration / kPeriod) + 1);
        for (std::size_t k = 0; k < s.size(); ++k) {
            ASSERT_NEAR(s[k].time, k * kPeriod, 1e-9);
        }
        EXPECT_EQ(s.back().time, kDuration);
        // Through every point, to the count: each tenth of a second is a sample.
        for (int i = 0; i < kPoints; ++i) {
            // Points are 0.1 s apart, which is five periods, and the first stands at 0.1 s and not
            // at zero. So point 0 is sample 5 and point 49 is sample 250, the last.
            const Sample& at = s[static_cast<std::size_t>((i + 1) * 5)];
            for (std::size_t j = 0; j < motors_; ++j) {
                const std::int32_t expected =
                    ZVK::angleToEncoder(points[static_cast<std::size_t>(i)].positions[j],
                                        arm_.joints[j]);
                ASSERT_LE(std::abs(at.encoders[j] - expected), 1)
                    << "point " << i << " joint " << j + 1;
            }
        }
    }
}

TEST_P(JointMotion, TrajectorySlopesChosenDoNotOvershootThePoints) {
    // Hold, step up, hold: a spline through these would swing past both levels.
    const std::vector<double> start = refarm::anglesOf(present_, arm_.joints);
    std::vector<TrajectoryPoint> points;
    const double levels[] = {0.0, 0.0, 0.3, 0.3, 0.3};
    for (int i = 0; i < 5; ++i) {
        TrajectoryPoint p;
        // Points stand at 1 to 5 s and the step falls between 2 and 3 s. The first second is a
        // hold as well, from the present position to the same angles.
        p.time = 1.0 + i;
        for (std::size_t j = 0; j < motors_; ++j) {
            p.positions.push_back(start[j] + levels[i]);
        }
        points.push_back(p);
    }
    const MotionPlan plan = planner_.trajectory(points, present_, kPeriod);
    ASSERT_FALSE(plan.refused()) << plan.refusal->message;
    for (const Sample& s : plan.samples) {
        for (std::size_t j = 0; j < motors_; ++j) {
            // Counts may fall as the angle rises, depending on the joint's direction of rotation,
            // so either level can be the lower one in counts. The bounds have no tolerance: one
            // count beyond a level fails.
            const std::int32_t low = ZVK::angleToEncoder(start[j], arm_.joints[j]);
            const std::int32_t high = ZVK::angleToEncoder(start[j] + 0.3, arm_.joints[j]);
            ASSERT_GE(s.encoders[j], std::min(low, high)) << "joint " << j + 1 << " at " << s.time;
            ASSERT_LE(s.encoders[j], std::max(low, high)) << "joint " << j + 1 << " at " << s.time;
        }
    }
}

TEST_P(JointMotion, ATrajectoryTooFastOrTooAbruptForAJointIsRefused) {
    const std::vector<double> start = refarm::anglesOf(present_, arm_.joints);
    struct Case {
        double seconds;  // for a fifth of a radian
        double speedLimit;
        RefusalReason reason;
    };
    // Gently, but beyond a slow joint's speed; and within its speed, but
    // started and stopped at once.
    const Case cases[] = {{2.0, 100.0, RefusalReason::kTooFast},
                          {0.2, 12000.0, RefusalReason::kTooAbrupt}};
    for (const Case& c : cases) {
        // A copy for each case, so the lowered limit does not carry over. The planner is built
        // after the change.
        ArmDescription arm = arm_;
        arm.jointLimits[1].speed = c.speedLimit;
        const MotionPlanner planner(arm);
        TrajectoryPoint p;
        p.time = c.seconds;
        p.positions = start;
        // The other joints stay where they are, so the refusal can concern only this one. Index 1
        // here is joint 2 in the refusal, which counts from one.
        p.positions[1] += 0.2;
        const MotionPlan plan = planner.trajectory({p}, present_, kPeriod);
        ASSERT_TRUE(plan.refused());
        EXPECT_EQ(plan.refusal->reason, c.reason) << plan.refusal->message;
        EXPECT_EQ(plan.refusal->joint, 2);
        // The refused sample is not kept, so its index equals the number of samples before it.
        EXPECT_EQ(plan.refusal->sample, plan.samples.size());
    }
}

INSTANTIATE_TEST_SUITE_P(SampleArms, JointMotion, ::testing::ValuesIn(motiontest::allSampleArms()),
                         [](const auto& info) { return info.param.model; });

}  // namespace
