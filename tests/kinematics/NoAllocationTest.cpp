// The inverse kinematics allocates nothing on the heap: every operator new
// of this program is counted while a batch of solves runs. Its own program,
// since it replaces the global allocation functions.

#include <gtest/gtest.h>

#include <random>
#include <vector>

#include "kinematics/ModelsUnderTest.h"
#include "support/CountedAllocations.h"

namespace {

using jorvane_test::AllocationCount;
using refarm::ModelUnderTest;

constexpr std::size_t kPoses = 2000;

class NoAllocation : public ::testing::TestWithParam<ModelUnderTest> {};

// Shows that the replaced operator new is in use; without this, a count of 0 in the test below
// would prove nothing.
TEST(AllocationCounter, SeesAnAllocation) {
    AllocationCount count;
    std::vector<int> v(3);
    EXPECT_GE(count.made(), 1);
}

TEST_P(NoAllocation, SolvesReachableAndUnreachablePosesWithoutTheHeap) {
    const ModelUnderTest& m = GetParam();
    auto model = m.create();
    model->configure(m.arm.segments, m.arm.joints);
    std::mt19937 rng(8080);
    std::normal_distribution<double> noise(0.0, 1.0);
    std::vector<double> poses;
    std::vector<std::vector<double>> reachable;
    for (std::size_t n = 0; n < kPoses; ++n) {
        std::vector<double> pose;
        model->forwardKinematics(pose, refarm::encodersOf(refarm::randomAngles(m.arm, rng),
                                                          m.arm.joints));
        // Stored before the shift, so reachable keeps the pose as the arm produced it. Of the 2000
        // poses, 667 (n = 0, 3, ..., 1998) are shifted in the flat list and 1333 are not.
        reachable.push_back(pose);
        if (n % 3 == 0) {  // moved off, many beyond reach
            for (int k = 0; k < 3; ++k) {
                pose[static_cast<std::size_t>(k)] += 200.0 * noise(rng);
            }
        }
        poses.insert(poses.end(), pose.begin(), pose.end());
    }
    const std::vector<std::int32_t> start =
        refarm::encodersOf(refarm::randomAngles(m.arm, rng), m.arm.joints);
    const auto motors = static_cast<std::size_t>(model->motorCount());
    std::vector<std::int32_t> rows(kPoses * motors);
    std::unique_ptr<bool[]> found(new bool[kPoses]);
    std::vector<std::int32_t> out(motors);
    // The throwing form only where it does not throw: an exception allocates.
    std::vector<const std::vector<double>*> solvable;
    // The pointers stay valid because reachable no longer grows.
    for (const auto& pose : reachable) {
        if (model->tryInverse(pose.data(), start.data(), out.data())) {
            solvable.push_back(&pose);
        }
    }

    std::size_t solved = 0;
    long made = 0;
    {
        // All buffers exist by now, so the scope holds nothing but solves. The count is copied out
        // and checked after the scope, where allocations by the test framework no longer count.
        AllocationCount count;
        for (std::size_t n = 0; n < kPoses; ++n) {
            // Poses lie end to end, six values each: pose 2 starts at index 12.
            solved += model->tryInverse(&poses[n * 6], start.data(), out.data());
        }
        model->inverseBatch(kPoses, poses.data(), start.data(), rows.data(), found.get());
        for (const std::vector<double>* pose : solvable) {
            model->inverseKinematics(out.begin(), *pose, start);
        }
        made = count.made();
    }
    EXPECT_EQ(made, 0);
    // Both outcomes took place.
    EXPECT_GT(solved, kPoses / 2);
    EXPECT_LT(solved, kPoses);
}

INSTANTIATE_TEST_SUITE_P(AllModels, NoAllocation, ::testing::ValuesIn(refarm::allModels()),
                         [](const auto& info) { return info.param.name; });

}  // namespace
