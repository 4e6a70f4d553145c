/*
 * Counts allocations while an envelope with tool and joint speed caps judges random targets and
 * the steps between them, and expects none.
 */
#include <gtest/gtest.h>

#include <random>
#include <vector>

#include "jorvane/safety/Envelope.h"
#include "motion/PlannerArms.h"
#include "motion/SampleArmDescription.h"
#include "safety/SafetyArms.h"
#include "support/CountedAllocations.h"

namespace {

TEST(EnvelopeAllocations, CheckingTargetsAndStepsAllocatesNothing) {
    const jorvane::motion::ArmDescription arm =
        motiontest::sampleArm("orvane6RT.cfg", motiontest::kTestLimits);
    jorvane::safety::EnvelopeLimits limits = safetytest::workshop(safetytest::reachOf(arm));
    limits.toolSpeed = 100.0;
    limits.jointSpeed.assign(6, 1.0);
    const jorvane::safety::Envelope envelope(safetytest::shapeOf(arm, true), limits);
    std::mt19937 rng(3);
    std::vector<std::vector<std::int32_t>> targets;
    for (int i = 0; i < 1000; ++i) {
        targets.push_back(motiontest::randomPosition(arm, rng));
    }
    int refused = 0;
    // Made only after the envelope and the targets exist, because building those allocates and
    // must stay out of the count.
    jorvane_test::AllocationCount count;
    // Starts at 1 because each step needs a predecessor: 1000 targets give 999 target checks and
    // 999 step checks.
    for (std::size_t i = 1; i < targets.size(); ++i) {
        refused += envelope.checkTarget(targets[i].data()).has_value();
        refused += envelope.checkStep(targets[i - 1].data(), targets[i].data(), 0.02).has_value();
    }
    EXPECT_EQ(count.made(), 0);
    EXPECT_GT(refused, 0) << "some of them must have been refused, or the checks did not run";
}

}  // namespace
