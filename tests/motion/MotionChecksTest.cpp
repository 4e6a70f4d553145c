// What the planner refuses, where, and with which message; what it takes
// as arguments; and that no sample of any plan, whole or refused, leaves a
// joint's range or limit.

#include <gtest/gtest.h>

#include <cmath>
#include <limits>
#include <random>
#include <stdexcept>
#include <string>
#include <vector>

#include "jorvane/kinematics/JointParameters.h"
#include "jorvane/motion/MotionPlanner.h"
#include "jorvane/robot/CMotBase.h"
#include "motion/PlannerArms.h"

namespace {

using jorvane::motion::ArmDescription;
using jorvane::motion::CartesianOptions;
using jorvane::motion::MotionPlan;
using jorvane::motion::MotionPlanner;
using jorvane::motion::Pose;
using jorvane::motion::RefusalReason;
using jorvane::motion::Sample;

// Tests the two ways in which planning can fail. Unusable arguments or an incomplete arm
// description throw std::invalid_argument, while a path the arm cannot follow gives a plan that
// carries its refusal and the samples before it. The refusal cases each spoil one thing about an
// arm or a line and compare reason, joint, place and message. A final random run over the sample
// arms checks ranges and speed limits on the samples of all its plans, refused ones included.
constexpr double kPeriod = 0.02;

ArmDescription sixMotorArm() {
    return motiontest::sampleArm("orvane6RG.cfg", motiontest::kTestLimits);
}

// The pose is taken by value, so the caller's stays as it was. The orientation is not touched.
Pose movedBy(Pose p, double dx, double dy, double dz) {
    p.x += dx;
    p.y += dy;
    p.z += dz;
    return p;
}

// The joint's range cut down to [low, high] (radians, a range that rises),
// its counts meaning the same angles as before.
void narrow(ArmDescription& arm, std::size_t joint, double low, double high) {
    // A reference into the arm, so the old parameters must all be read before they are overwritten
    // below.
    ZVK::JointParameters& p = arm.joints[joint];
    CMotBase motor;
    // The encoder offset is the count that the old parameters give for the new lower end. That
    // anchor, with the same counts per cycle and direction, keeps each count at its angle, so a
    // present position worked out earlier still holds.
    motor.setInitialParameters(low, high - low, p.encodersPerCycle, ZVK::angleToEncoder(low, p),
                               p.rotationDirection);
    p = motor.jointParameters();
    // The planner gets the range separately from the joint parameters, so both must be changed
    // together.
    arm.encoderRanges[joint] = {motor.encoderMin(), motor.encoderMax()};
}

// The refusal's place agrees with the samples kept before it.
void expectRefusedAt(const MotionPlan& plan, RefusalReason reason, int joint) {
    // A failed ASSERT leaves this helper but not the test that called it, so the caller must check
    // again before it uses the refusal.
    ASSERT_TRUE(plan.refused());
    const auto& r = *plan.refusal;
    EXPECT_EQ(r.reason, reason) << r.message;
    EXPECT_EQ(r.joint, joint) << r.message;
    EXPECT_EQ(r.sample, plan.samples.size());
    // Samples start at time zero: a refusal at sample 7 with a period of 0.02 s is at 0.14 s.
    EXPECT_NEAR(r.time, static_cast<double>(r.sample) * plan.period, 1e-9);
    // A search from the end that may start no later than position 0 finds the text only at the
    // very beginning, so this checks how the message starts.
    EXPECT_EQ(r.message.rfind("Path refused at sample " + std::to_string(r.sample) + " (", 0), 0u)
        << r.message;
    // A path refused at its first sample keeps none, and back() on an empty vector is undefined.
    if (!plan.samples.empty()) {
        EXPECT_GE(r.distance, plan.samples.back().distance);
    }
}

TEST(Refusals, SayWhereAlongThePathWhichJointAndWhy) {
    struct Case {
        const char* name;
        RefusalReason reason;
        int joint;
        const char* says;
    };
    // Joints count from one here. Joint 0 means that no single joint is to blame, as when no
    // solution exists at all.
    const Case cases[] = {
        {"elbow out of range", RefusalReason::kUnreachable, 0,
         "no joint position within the joints' ranges puts the tool at ("},
        {"range narrowed", RefusalReason::kOutOfRange, 1, "outside its encoder range"},
        {"slow joints", RefusalReason::kTooFast, 1, "above its limit of 300 counts/s"},
        {"start elsewhere", RefusalReason::kTooFast, 1, "from where the arm stands"},
        {"wrist turned across", RefusalReason::kSingularWrist, 5, "singular pose"},
        {"configured limits", RefusalReason::kTooAbrupt, 1,
         "counts/s^2, above its limit of 200 counts/s^2"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        ArmDescription arm = sixMotorArm();
        auto present = motiontest::roomyPosition(arm);
        // As a std::string the name is compared by its text; two char pointers would be compared
        // by address.
        const std::string name = c.name;
        if (name == "elbow out of range") {
            // One base direction, one way of bending the elbow, one wrist:
            // once the elbow leaves its range no other solution takes over.
            narrow(arm, 0, -0.5, 0.5);
            narrow(arm, 2, ZVK::degreesToRadians(220.0), ZVK::degreesToRadians(260.0));
            narrow(arm, 3, ZVK::degreesToRadians(45.0), ZVK::degreesToRadians(135.0));
            narrow(arm, 4, 0.0, ZVK::degreesToRadians(60.0));
        } else if (name == "range narrowed") {
            // Room for 200 counts either way, which the 40 mm sideways move below uses up in the
            // first joint.
            arm.encoderRanges[0] = {present[0] - 200, present[0] + 200};
        } else if (name == "slow joints") {
            for (auto& l : arm.jointLimits) {
                l.speed = 300.0;
            }
        } else if (name == "wrist turned across") {
            present[4] = ZVK::angleToEncoder(ZVK::degreesToRadians(80.0), arm.joints[4]);
        } else if (name == "configured limits") {
            // 800 counts/s and 200 counts/s^2: slow enough, but the tool's
            // 200 mm/s^2 is far more than the motors can follow.
            arm.jointLimits = motiontest::configuredLimits("orvane6RG.cfg");
        }
        // Built after the case has changed the arm, so the planner works with the changed
        // description.
        const MotionPlanner planner(arm);
        const Pose start = planner.arm().pose(present);
        Pose from = start;
        Pose goal = movedBy(start, 0, 40, 0);
        if (name == "elbow out of range") {
            goal = movedBy(start, 60, 0, 0);  // outwards: the elbow opens
        } else if (name == "start elsewhere") {
            // The line starts 20 mm from where the arm stands. Reaching its first sample from the
            // present position would take a jump, which is refused as too fast.
            from = movedBy(start, 0, 20, 0);
        } else if (name == "wrist turned across") {
            auto across = present;
            across[4] = ZVK::angleToEncoder(ZVK::degreesToRadians(100.0), arm.joints[4]);
            // The goal is the pose of a real joint position, so it can be reached. What is refused
            // is the way there, with the wrist going from 80 to 100 degrees.
            goal = planner.arm().pose(across);
        }
        CartesianOptions o;
        // The configured limits include a low joint speed, so the tool goes slowly to let the
        // acceleration be the limit that is broken.
        o.speed = name == "configured limits" ? 5.0 : 40.0;
        o.period = kPeriod;
        const MotionPlan plan = planner.line(from, goal, present, o);
        expectRefusedAt(plan, c.reason, c.joint);
        ASSERT_TRUE(plan.refused());
        EXPECT_NE(plan.refusal->message.find(c.says), std::string::npos) << plan.refusal->message;
        try {
            plan.checkedSamples();
            // Reached only if checkedSamples returns, which would let a caller drive part of a
            // refused path without noticing.
            ADD_FAILURE() << "a refused plan gave its samples";
        } catch (const jorvane::motion::PathRefusedException& e) {
            EXPECT_EQ(std::string(e.what()), plan.refusal->message);
            EXPECT_EQ(e.errorNumber(), -70);
            EXPECT_EQ(e.refusal().sample, plan.refusal->sample);
        }
    }
}

}  // namespace

namespace {

TEST(PlannerArguments, AreRefusedBeforeAnythingIsPlanned) {
    const MotionPlanner planner(sixMotorArm());
    const auto present = motiontest::roomyPosition(planner.arm().description());
    const Pose start = planner.arm().pose(present);
    const Pose goal = movedBy(start, 0, 30, 0);
    // Changes one field of otherwise default options, so a throw can be put down to that field.
    auto with = [](auto change) {
        CartesianOptions o;
        change(o);
        return o;
    };
    // Comparisons with NaN are false, so a plain test for a period at or below zero would let it
    // through. It needs catching in its own right.
    const double nan = std::numeric_limits<double>::quiet_NaN();
    const CartesianOptions bad[] = {
        with([](CartesianOptions& o) { o.speed = 50.1; }),  // above the tool speed limit
        with([](CartesianOptions& o) { o.speed = 0; }),
        with([](CartesianOptions& o) { o.acceleration = -1; }),
        with([](CartesianOptions& o) { o.blendRadius = -1; }),
        with([](CartesianOptions& o) { o.angularSpeed = 0; }),
        with([](CartesianOptions& o) { o.period = 0; }),
        with([nan](CartesianOptions& o) { o.period = nan; }),
    };
    for (const CartesianOptions& o : bad) {
        EXPECT_THROW(planner.line(start, goal, present, o), std::invalid_argument);
    }
    EXPECT_THROW(planner.line(start, movedBy(goal, nan, 0, 0), present), std::invalid_argument);
    // Three counts for an arm with six motors.
    EXPECT_THROW(planner.line(start, goal, {1, 2, 3}), std::invalid_argument);
    EXPECT_THROW(planner.cartesianPath({}, present), std::invalid_argument);

    // A valid waypoint, so that in the call with the fast options the speed fraction above 1 is
    // the sole fault.
    const auto w = present;
    EXPECT_THROW(planner.jointPath({{1, 2}}, present), std::invalid_argument);
    jorvane::motion::JointPathOptions fast;
    fast.speedFraction = 1.5;
    EXPECT_THROW(planner.jointPath({w}, present, fast), std::invalid_argument);

    const std::vector<double> angles(6, 1.0);
    using Point = jorvane::motion::TrajectoryPoint;
    EXPECT_THROW(planner.trajectory({}, present), std::invalid_argument);
    // Times must rise strictly: two points at the same time would ask for a move in no time.
    EXPECT_THROW(planner.trajectory({Point{1.0, angles, {}}, Point{1.0, angles, {}}}, present),
                 std::invalid_argument);
    EXPECT_THROW(planner.trajectory({Point{-1.0, angles, {}}}, present), std::invalid_argument);
    EXPECT_THROW(planner.trajectory({Point{1.0, {1.0}, {}}}, present), std::invalid_argument);
    // Velocities may be left out altogether, but if given there must be one for each joint.
    EXPECT_THROW(planner.trajectory({Point{1.0, angles, {0.0}}}, present), std::invalid_argument);
    EXPECT_THROW(planner.trajectory({Point{1.0, {1, 1, 1, 1, 1, nan}, {}}}, present),
                 std::invalid_argument);
    EXPECT_THROW(planner.trajectory({Point{1.0, angles, {}}}, present, 0.0), std::invalid_argument);
}

TEST(PlannerArguments, TheArmMustBeWhole) {
    // Starts from a whole arm each time and damages one thing, so no case hides behind another.
    auto broken = [](auto change) {
        ArmDescription arm = sixMotorArm();
        change(arm);
        return arm;
    };
    const ArmDescription bad[] = {
        broken([](ArmDescription& a) { a.model = "Orvane7X"; }),
        broken([](ArmDescription& a) { a.joints.pop_back(); }),
        broken([](ArmDescription& a) {
            // One range more than there are joints; the case before has one joint too few.
            a.encoderRanges.push_back({0, 1});
        }),
        broken([](ArmDescription& a) { a.jointLimits[2].speed = 0; }),
        broken([](ArmDescription& a) { a.jointLimits[3].acceleration = -5; }),
        broken([](ArmDescription& a) {
            // A range whose lower end lies above its upper end holds no count at all.
            a.encoderRanges[1] = {10, 9};
        }),
        broken([](ArmDescription& a) { a.segmentLengths.resize(3); }),
    };
    for (const ArmDescription& arm : bad) {
        // The braces matter: with round brackets the statement would declare a new variable called
        // arm and not build a planner from this one.
        EXPECT_THROW(MotionPlanner{arm}, std::invalid_argument) << arm.model;
    }
    EXPECT_THROW(MotionPlanner(sixMotorArm(), 0.0), std::invalid_argument);
}

// Lines and paths from anywhere in the ranges to anywhere near, many beyond
// reach or range: whatever the plan, its samples keep to the ranges and the
// speed limits, and a refusal follows the last sample kept.
TEST(EveryPlan, KeepsItsSamplesWithinTheRangesAndLimits) {
    constexpr int kPlansPerArm = 2500;
    // Counted over all arms together. Both totals must pass 1000, so the checks below cannot
    // succeed merely because nearly all plans were refused or nearly all went through.
    int whole = 0;
    int refused = 0;
    for (const motiontest::PlannerCase& c : motiontest::allSampleArms()) {
        const ArmDescription arm = motiontest::sampleArm(c.file, motiontest::kTestLimits);
        // The tool speed limit of 80 matches the speeds drawn below, which run from 10 up to 80,
        // so no plan fails on its arguments.
        const MotionPlanner planner(arm, 80.0);
        std::mt19937 rng(1234);
        std::uniform_real_distribution<double> unit(0.0, 1.0);
        for (int n = 0; n < kPlansPerArm; ++n) {
            const auto present = motiontest::randomPosition(arm, rng);
            // The path begins at the pose where the arm stands, so refusals come from the way
            // ahead and not from a distant start.
            std::vector<Pose> poses{planner.arm().pose(present)};
            // A third of the plans are single lines; the others have three legs and so two corners
            // to blend.
            const int legs = n % 3 == 0 ? 1 : 3;
            for (int k = 0; k < legs; ++k) {
                const auto d = motiontest::randomDirection(rng);
                const double length = 10 + 140 * unit(rng);
                // Each leg continues from the pose before it, for 10 to 150 mm, with theta turned
                // by up to 0.1 and psi by up to 0.2. Nothing keeps the goal within reach, which is
                // what brings the refusals.
                Pose next = movedBy(poses.back(), length * d.x, length * d.y, length * d.z);
                next.theta += 0.2 * (unit(rng) - 0.5);
                next.psi += 0.4 * (unit(rng) - 0.5);
                poses.push_back(next);
            }
            CartesianOptions o;
            o.speed = 10 + 70 * unit(rng);
            o.blendRadius = legs > 1 ? 20 * unit(rng) : 0.0;
            o.period = kPeriod;
            const MotionPlan plan = planner.cartesianPath(poses, present, o);
            (plan.refused() ? refused : whole) += 1;
            if (plan.refused()) {
                ASSERT_EQ(plan.refusal->sample, plan.samples.size()) << c.model << " plan " << n;
            }
            // Starting from the present position puts the first sample under the speed check too,
            // so a jump away from where the arm stands would be found.
            std::vector<std::int32_t> previous = present;
            for (const Sample& s : plan.samples) {
                for (std::size_t j = 0; j < previous.size(); ++j) {
                    ASSERT_TRUE(arm.encoderRanges[j].holds(s.encoders[j]))
                        << c.model << " plan " << n << " joint " << j + 1 << " at " << s.time;
                    // The extra count allows for the rounding of two neighbouring targets. At a
                    // limit of 1000 counts/s, a step may be 1000 * 0.02 + 1 = 21 counts.
                    ASSERT_LE(std::abs(s.encoders[j] - previous[j]),
                              arm.jointLimits[j].speed * kPeriod + 1)
                        << c.model << " plan " << n << " joint " << j + 1 << " at " << s.time;
                    previous[j] = s.encoders[j];
                }
            }
        }
    }
    // Both outcomes well represented.
    EXPECT_GT(whole, 1000);
    EXPECT_GT(refused, 1000);
}

}  // namespace
