/*
 * Tests the envelope's geometry and verdicts against independent references: the planner's
 * kinematics for the link positions, and an oracle for random targets and planned paths.
 * Acceptance is the strict side, since a pose that the envelope lets through must be clear for the
 * oracle too, while a refusal is cross-checked only for some limits. Counters of refused and
 * accepted cases guard against a run that proves nothing. The remaining tests use fixed arms for
 * speed caps, for dry runs of target lists and for limits that the constructor must reject.
 */
#include <gtest/gtest.h>

#include <array>
#include <cmath>
#include <cstdint>
#include <map>
#include <random>
#include <string>
#include <vector>

#include "jorvane/motion/MotionPlanner.h"
#include "jorvane/safety/DryRun.h"
#include "jorvane/safety/Envelope.h"
#include "motion/PlannerArms.h"
#include "motion/SampleArmDescription.h"
#include "safety/SafetyArms.h"

namespace {

constexpr double kPi = 3.141592653589793;

using jorvane::safety::Envelope;
using jorvane::safety::EnvelopeLimits;
using jorvane::safety::Limit;
using jorvane::safety::Violation;
using safetytest::Oracle;

class EnvelopeOfEachArm : public ::testing::TestWithParam<motiontest::PlannerCase> {
protected:
    // Must stay declared before workshop, whose initializer reads it.
    jorvane::motion::ArmDescription arm =
        motiontest::sampleArm(GetParam().file, motiontest::kTestLimits);
    Envelope workshop{safetytest::shapeOf(arm, true),
                      safetytest::workshop(safetytest::reachOf(arm))};
};

double distance(const jorvane::motion::Vector3& a, const jorvane::motion::Vector3& b) {
    return std::sqrt((a.x - b.x) * (a.x - b.x) + (a.y - b.y) * (a.y - b.y) +
                     (a.z - b.z) * (a.z - b.z));
}

TEST_P(EnvelopeOfEachArm, LinksEndAtTheKinematicsToolPointWithTheSegmentsLengths) {
    const jorvane::motion::PlannerArm planner(arm);
    std::mt19937 rng(7);
    for (int n = 0; n < 2000; ++n) {
        const std::vector<std::int32_t> e = motiontest::randomPosition(arm, rng);
        std::array<Envelope::Capsule, Envelope::kMaxLinks> links;
        const int count = workshop.capsules(e.data(), links);
        // The last link used is the hand, and its b end must coincide with the planner's tool
        // point. The array has room for kMaxLinks, but only the first count entries are filled for
        // this arm.
        const auto& hand = links[static_cast<std::size_t>(count - 1)];
        ASSERT_LT(distance(hand.b, planner.pose(e).position()), 1e-6) << "position " << n;
        EXPECT_NEAR(distance(links[1].a, links[1].b), arm.segmentLengths[0], 1e-9);
        EXPECT_NEAR(distance(links[2].a, links[2].b), arm.segmentLengths[1], 1e-9);
        for (int i = 1; i < count; ++i) {
            const auto& before = links[static_cast<std::size_t>(i - 1)];
            // Links 0 and 1 start at the same point, so link 1 is compared with the a end of link
            // 0. From link 2 on, each must start at the b end of the one before.
            ASSERT_LT(distance(i == 1 ? before.a : before.b, links[static_cast<std::size_t>(i)].a),
                      1e-9)
                << "link " << i << " starts where the one before ends";
        }
    }
}

TEST_P(EnvelopeOfEachArm, RandomTargetsAcceptedOnlyWhereNoLimitIsBroken) {
    const Oracle oracle(arm, workshop);
    // Self-collision is on by default, so it has to be switched off to get an envelope that checks
    // nothing.
    EnvelopeLimits none;
    none.selfCollision = false;
    const Envelope off(safetytest::shapeOf(arm, true), none);
    // The keep-in box and the table keep most links off the floor: alone, it shows.
    EnvelopeLimits floorOnly = none;
    floorOnly.floor = workshop.limits().floor;
    const Envelope floor(safetytest::shapeOf(arm, true), floorOnly);
    std::mt19937 rng(11);
    // Reading a limit that was never counted creates an entry of 0, so the loop at the end reports
    // it as never refused.
    std::map<Limit, int> refusals;
    int acceptedViolatingWhenOff = 0;
    constexpr int kTargets = 250000;  // of each of the four arms
    for (int n = 0; n < kTargets; ++n) {
        const std::vector<std::int32_t> e = motiontest::randomPosition(arm, rng);
        const std::optional<Violation> v = workshop.checkTarget(e.data());
        const safetytest::Judgement j = oracle.judge(e);
        // Accepted means that the oracle must find no fault at all. A refusal is looser: only
        // keep-in and the separate floor check must be confirmed by the oracle, so the envelope
        // may refuse a pose near a box or another link that the oracle still finds clear.
        if (!v) {
            ASSERT_FALSE(j.any()) << "accepted a pose the oracle finds wrong, target " << n
                                  << ": in " << j.keepIn << " out " << j.keepOut << " floor "
                                  << j.floor << " collision " << j.collision;
        } else {
            ++refusals[v->limit];
            const std::string message = workshop.describe(*v);
            ASSERT_NE(message.find(jorvane::safety::limitName(v->limit)), std::string::npos)
                << message;
            ASSERT_GT(v->excess, 0.0) << message;
            if (v->limit == Limit::kKeepIn) {
                ASSERT_TRUE(j.keepIn) << message;
            }
            if (v->limit == Limit::kKeepOut) {
                // box is an index into the keepOut list of the limits, and the message must carry
                // the name of that very box.
                ASSERT_NE(message.find(workshop.limits().keepOut[std::size_t(v->box)].name),
                          std::string::npos);
            }
        }
        if (const auto f = floor.checkTarget(e.data())) {
            ASSERT_EQ(f->limit, Limit::kFloor);
            ASSERT_TRUE(j.floor) << floor.describe(*f);
            ++refusals[Limit::kFloor];
        }
        // Counts poses that break a limit yet pass when nothing is checked. More than 25000 of the
        // 250000 must do so, which shows that the random targets often reach the limits and that
        // the envelope's checks make the difference.
        if (!off.checkTarget(e.data()) && j.any()) {
            ++acceptedViolatingWhenOff;
        }
    }
    for (Limit limit : {Limit::kKeepIn, Limit::kKeepOut, Limit::kFloor, Limit::kSelfCollision}) {
        EXPECT_GT(refusals[limit], 0) << jorvane::safety::limitName(limit) << " never refused";
    }
    EXPECT_GT(acceptedViolatingWhenOff, kTargets / 10) << "the control: no checks, no refusals";
}

TEST_P(EnvelopeOfEachArm, RandomPlannedPathsPassTheDryRunOnlyWhereEverySampleIsClear) {
    const Oracle oracle(arm, workshop);
    const jorvane::motion::MotionPlanner planner(arm);
    std::mt19937 rng(13);
    std::uniform_int_distribution<int> offset(-4000, 4000);
    int passed = 0;
    int refused = 0;
    constexpr int kPaths = 2500;  // of each of the four arms
    for (int n = 0; n < kPaths; ++n) {
        const std::vector<std::int32_t> present = motiontest::randomPosition(arm, rng);
        std::vector<std::int32_t> goal = present;
        for (std::size_t i = 0; i < goal.size(); ++i) {
            // Keeps the goal inside the encoder range, since the planner must not refuse the path.
            // From 200 counts below the maximum, an offset of 3000 ends at the maximum itself.
            goal[i] = std::clamp(goal[i] + offset(rng), arm.encoderRanges[i].min,
                                 arm.encoderRanges[i].max);
        }
        const jorvane::motion::MotionPlan plan = planner.jointPath({goal}, present);
        ASSERT_FALSE(plan.refused()) << plan.refusal->message;
        const auto refusal = jorvane::safety::dryRun(workshop, plan, present);
        // The refusal's index is the sample that failed, so the samples before it count as passed.
        // A refusal at 40 has the oracle judge samples 0 to 39; without one it judges them all.
        const std::size_t clear = refusal ? refusal->index : plan.samples.size();
        for (std::size_t s = 0; s < clear; ++s) {
            const auto& enc = plan.samples[s].encoders;
            // Only the first motorCount() values of a sample go to the oracle.
            ASSERT_FALSE(oracle.judge({enc.begin(), enc.begin() + workshop.motorCount()}).any())
                << "path " << n << " sample " << s << " passed but the oracle finds it wrong";
        }
        if (refusal) {
            ++refused;
            ASSERT_NE(refusal->message.find("sample " + std::to_string(refusal->index)),
                      std::string::npos);
        } else {
            ++passed;
        }
    }
    EXPECT_GT(passed, 0);
    EXPECT_GT(refused, 0);
}

INSTANTIATE_TEST_SUITE_P(SampleArms, EnvelopeOfEachArm,
                         ::testing::ValuesIn(motiontest::allSampleArms()));

TEST(EnvelopeSpeeds, CapsRefuseTheFasterStepAndNameTheJointOrTheTool) {
    const jorvane::motion::ArmDescription arm =
        motiontest::sampleArm("orvane6W.cfg", motiontest::kTestLimits);
    EnvelopeLimits limits;
    limits.selfCollision = false;
    limits.jointSpeed = {std::nullopt, 0.5};  // rad/s for motor 2; motor 1 uncapped
    limits.toolSpeed = 300.0;
    const Envelope envelope(safetytest::shapeOf(arm, false), limits);
    const std::vector<std::int32_t> from = motiontest::roomyPosition(arm);
    // A full cycle is 2 * pi radians, so this turns an angle into counts and a speed in rad/s into
    // counts per second.
    const double countsPerRadian = arm.joints[1].encodersPerCycle / (2 * kPi);

    // motor is an index from 0, but joint is the number that the violation reports, counted from
    // 1: index 1 is reported as 2. It is 0 when the tool's cap is the one broken, and it is not
    // looked at when nothing is refused.
    struct Case {
        int motor;
        double radians;
        double seconds;
        std::optional<Limit> refused;
        int joint;
    };
    const Case cases[] = {
        {1, 0.01, 0.1, std::nullopt, 0},       // 0.1 rad/s, the tool below 60/s
        {1, 0.1, 0.1, Limit::kJointSpeed, 2},  // 1 rad/s
        {0, 0.5, 0.1, Limit::kToolSpeed, 0},   // motor 1 has no cap; the tool some 1400/s
        {0, 0.02, 0.1, std::nullopt, 0},
        {1, 0.1, 0.0, std::nullopt, 0},  // no time: only the pose
    };
    for (const Case& c : cases) {
        std::vector<std::int32_t> to = from;
        // Rounds to the nearest whole count, so the angle moved can differ from the one in the
        // table by up to half a count.
        to[std::size_t(c.motor)] +=
            static_cast<std::int32_t>(std::lround(c.radians * countsPerRadian));
        const auto v = envelope.checkStep(from.data(), to.data(), c.seconds);
        // Has to stop the test on a mismatch, because the lines below dereference c.refused
        // whenever there is a violation.
        ASSERT_EQ(v.has_value(), c.refused.has_value()) << "motor " << c.motor << " " << c.radians;
        if (v) {
            EXPECT_EQ(v->limit, *c.refused);
            EXPECT_EQ(v->joint, c.joint);
            EXPECT_GT(v->excess, 0.0);
        }
    }
    // A motor's own speed limit against its cap: 0.5 rad/s is this many counts/s.
    EXPECT_FALSE(envelope.checkMotorSpeed(1, 0.49 * countsPerRadian));
    const auto v = envelope.checkMotorSpeed(1, 0.6 * countsPerRadian);
    ASSERT_TRUE(v);
    // The speed goes in as counts per second, but the excess comes back in rad/s: 0.6 - 0.5 = 0.1.
    EXPECT_NEAR(v->excess, 0.1, 1e-9);
    EXPECT_NE(envelope.describe(*v).find("motor 2"), std::string::npos);
    EXPECT_FALSE(envelope.checkMotorSpeed(0, 1e9)) << "motor 1 has no cap";
}

TEST(EnvelopeTargets, ADryRunOfTargetsNamesTheFirstRefusedOne) {
    const jorvane::motion::ArmDescription arm =
        motiontest::sampleArm("orvane6RG.cfg", motiontest::kTestLimits);
    const Envelope envelope(safetytest::shapeOf(arm, true), safetytest::workshop(530));
    std::mt19937 rng(5);
    std::vector<std::vector<std::int32_t>> targets;
    std::optional<std::vector<std::int32_t>> refusedOne;
    // Draws until there are three accepted targets and at least one refused. value_or keeps the
    // first refused target when later ones turn up.
    while (targets.size() < 3 || !refusedOne) {
        std::vector<std::int32_t> e = motiontest::randomPosition(arm, rng);
        if (envelope.checkTarget(e.data())) {
            refusedOne = refusedOne.value_or(e);
        } else if (targets.size() < 3) {
            targets.push_back(e);
        }
    }
    // The refused target goes last, behind three good ones, so the index must be 3 and the message
    // must begin with "target 3: refused". Once it is removed, the same list passes.
    targets.push_back(*refusedOne);
    const auto refusal = jorvane::safety::dryRun(envelope, targets);
    ASSERT_TRUE(refusal);
    EXPECT_EQ(refusal->index, targets.size() - 1);
    EXPECT_EQ(refusal->message.rfind("target " + std::to_string(targets.size() - 1) + ": refused",
                                     0),
              0u)
        << refusal->message;
    targets.pop_back();
    EXPECT_FALSE(jorvane::safety::dryRun(envelope, targets));
    // Three values are too few for this arm. That is a caller's error, so it throws and does not
    // come back as a refusal.
    EXPECT_THROW(jorvane::safety::dryRun(envelope, {{1, 2, 3}}), std::invalid_argument);
}

TEST(EnvelopeTargets, BadLimitsAreRefusedWhenTheEnvelopeIsMade) {
    const jorvane::motion::ArmDescription arm =
        motiontest::sampleArm("orvane5W.cfg", motiontest::kTestLimits);
    const auto make = [&](EnvelopeLimits limits) {
        return Envelope(safetytest::shapeOf(arm, false), std::move(limits));
    };
    EnvelopeLimits upsideDown;
    // Only x is reversed, from 1 down to 0; y and z are in order, so one bad axis must be enough.
    upsideDown.keepOut = {{"box", {1, 1, 1}, {0, 2, 2}}};
    EXPECT_THROW(make(upsideDown), std::invalid_argument);
    EnvelopeLimits thin;
    thin.linkRadius = 0.0;
    EXPECT_THROW(make(thin), std::invalid_argument);
    EnvelopeLimits nan;
    // Every ordered comparison with NaN is false, so a test such as "below the floor" would never
    // hold. It has to be rejected here, before any pose is judged.
    nan.floor = std::nan("");
    EXPECT_THROW(make(nan), std::invalid_argument);
    // The segments and joints come from a valid arm and the limits are the defaults, which leaves
    // the unknown arm name as the reason for the throw.
    EXPECT_THROW(Envelope({"Orvane7X", arm.segmentLengths, arm.joints, false}, {}),
                 std::invalid_argument);
}

}  // namespace
