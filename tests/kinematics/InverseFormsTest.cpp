// The non-throwing and the batch form of the inverse kinematics, against the
// throwing one they share the solve with.

#include <gtest/gtest.h>

#include <cstdint>
#include <random>
#include <stdexcept>
#include <vector>

#include "kinematics/ModelsUnderTest.h"

namespace {

using refarm::ModelUnderTest;

// Gives each test a freshly configured model and a start position in encoder counts. As the
// parameter is the model with its arm, each test body runs once for every entry of allModels().
class InverseForms : public ::testing::TestWithParam<ModelUnderTest> {
protected:
    void SetUp() override {
        const ModelUnderTest& m = GetParam();
        model = m.create();
        model->configure(m.arm.segments, m.arm.joints);
        // The start is the middle of each joint's sample range, which leaves room to move on both
        // sides of it.
        for (const auto& range : m.arm.sampleRanges) {
            mid.push_back((range.first + range.second) / 2);
        }
        start = refarm::encodersOf(mid, m.arm.joints);
    }

    // A pose computed forward from random joint angles is one the arm can take. Each call advances
    // rng, so two calls in a row give different poses. The resize gives all poses six values, the
    // length of outOfReach and the step from pose to pose in a batch.
    std::vector<double> reachablePose() {
        std::vector<double> pose;
        model->forwardKinematics(pose, refarm::encodersOf(refarm::randomAngles(GetParam().arm, rng),
                                                          GetParam().arm.joints));
        pose.resize(6, 0.0);
        return pose;
    }

    // The targets tryInverse gives, or none.
    bool solve(const std::vector<double>& pose, const std::vector<std::int32_t>& present,
               std::vector<std::int32_t>& out) const {
        // tryInverse writes through a bare pointer and cannot grow the vector, so it needs its
        // full length beforehand.
        out.assign(static_cast<std::size_t>(model->motorCount()), 0);
        return model->tryInverse(pose.data(), present.data(), out.data());
    }

    std::unique_ptr<ZVK::OrvaneKinematics> model;
    std::vector<double> mid;
    std::vector<std::int32_t> start;
    // The seed is fixed and the fixture is built anew for each test, so a failing pose number
    // names the same pose on the next run with the same library.
    std::mt19937 rng{555};
    // Stands for a pose without solution in the tests below, so an arm added to allModels() must
    // not reach x = 2000.
    const std::vector<double> outOfReach{2000.0, 0.0, 0.0, 0.0, 1.0, 0.0};
};

TEST_P(InverseForms, TryInverseAnswersAsInverseKinematicsWithoutThrowing) {
    EXPECT_EQ(model->motorCount(), static_cast<int>(GetParam().motors));
    for (int n = 0; n < 200; ++n) {
        // Every fourth pose is out of reach, 50 of the 200, so both outcomes are compared.
        const std::vector<double> pose = n % 4 == 3 ? outOfReach : reachablePose();
        std::vector<std::int32_t> thrown(GetParam().motors, -1);
        bool threw = false;
        try {
            model->inverseKinematics(thrown.begin(), pose, start);
        } catch (const ZVK::NoSolutionException&) {
            threw = true;
        }
        // Both outputs start as -1. One comparison below then covers both cases: equal targets
        // after a solution, and untouched -1 values on both sides without one.
        std::vector<std::int32_t> out(GetParam().motors, -1);
        ASSERT_EQ(model->tryInverse(pose.data(), start.data(), out.data()), !threw) << n;
        // Without a solution the output is left as it was.
        EXPECT_EQ(out, thrown) << n;
    }
    // Here the present position and the output are the same array, and the answer must still be
    // false.
    EXPECT_FALSE(model->tryInverse(outOfReach.data(), start.data(), start.data()));
}

TEST_P(InverseForms, TryInverseRefusesNullsAndAShortConfiguration) {
    const std::vector<double> pose = reachablePose();
    std::vector<std::int32_t> out(6, 0);
    EXPECT_THROW(model->tryInverse(nullptr, start.data(), out.data()), std::invalid_argument);
    EXPECT_THROW(model->tryInverse(pose.data(), nullptr, out.data()), std::invalid_argument);
    EXPECT_THROW(model->tryInverse(pose.data(), start.data(), nullptr), std::invalid_argument);
    auto shortArm = GetParam().create();
    // One segment is too few for a solve. configure has to accept it, as a throw here would fail
    // the test; the refusal is expected from the solving calls.
    shortArm->configure({GetParam().arm.segments[0]}, GetParam().arm.joints);
    EXPECT_THROW(shortArm->tryInverse(pose.data(), start.data(), out.data()),
                 std::invalid_argument);
    EXPECT_THROW(shortArm->inverseBatch(1, pose.data(), start.data(), out.data(), nullptr),
                 std::invalid_argument);
}

// Each pose is solved near the solution before it, and after a pose without
// solution near the start again; such a pose's row holds what it was solved
// near.
TEST_P(InverseForms, BatchSolvesEachPoseNearThePreviousSolutionOrTheStart) {
    if (GetParam().motorsSolved < 5) {
        GTEST_SKIP() << "one solution a pose: nothing to choose near anything";
    }
    const std::size_t motors = GetParam().motors;
    // Two reachable poses whose second is solved differently near the first
    // one's solution than near the start.
    std::vector<double> first;
    std::vector<double> second;
    std::vector<std::int32_t> firstSolution;
    std::vector<std::int32_t> nearFirst;
    std::vector<std::int32_t> nearStart;
    // nearFirst doubles as the success flag. It is cleared after each pair that does not serve, so
    // it is empty after the loop only if no pair was found. The order of the conditions matters
    // too, because the second solve starts from firstSolution.
    for (int n = 0; n < 5000; ++n) {
        first = reachablePose();
        second = reachablePose();
        if (solve(first, start, firstSolution) && solve(second, firstSolution, nearFirst) &&
            solve(second, start, nearStart) && nearFirst != nearStart) {
            break;
        }
        nearFirst.clear();
    }
    ASSERT_FALSE(nearFirst.empty()) << "no pair of poses whose solution depends on where from";

    std::vector<double> poses;
    // The order tells the starting points apart. The third pose must be solved from nearFirst, and
    // the fourth has no solution. The last repeats the second pose but must now come out as
    // nearStart, which shows that the failure sent the batch back to the start.
    for (const std::vector<double>& pose : {first, second, first, outOfReach, second}) {
        poses.insert(poses.end(), pose.begin(), pose.end());
    }
    std::vector<std::int32_t> rows(5 * motors, -1);
    // A plain array, because std::vector<bool> packs its bits and has no bool pointer to hand out.
    bool found[5];
    model->inverseBatch(5, poses.data(), start.data(), rows.data(), found);
    // Rows follow each other without gaps, each as long as the motor count: with six motors, row 3
    // is values 18 to 23.
    auto row = [&](std::size_t i) {
        return std::vector<std::int32_t>(rows.begin() + static_cast<std::ptrdiff_t>(i * motors),
                                         rows.begin() +
                                             static_cast<std::ptrdiff_t>((i + 1) * motors));
    };
    std::vector<std::int32_t> thirdSolution;
    ASSERT_TRUE(solve(first, nearFirst, thirdSolution));
    EXPECT_EQ((std::vector<bool>(found, found + 5)),
              (std::vector<bool>{true, true, true, false, true}));
    EXPECT_EQ(row(0), firstSolution);
    EXPECT_EQ(row(1), nearFirst);
    EXPECT_EQ(row(2), thirdSolution);
    // The row without solution repeats the row before it, the position it was solved near, and not
    // the -1 filled in above.
    EXPECT_EQ(row(3), thirdSolution);
    EXPECT_EQ(row(4), nearStart);
}

TEST_P(InverseForms, EmptyBatchTouchesNothingAndNullsAreRefused) {
    // With a count of 0 even null pointers are accepted, so the count has to be looked at before
    // the pointers.
    model->inverseBatch(0, nullptr, nullptr, nullptr, nullptr);
    const std::vector<double> pose = reachablePose();
    std::vector<std::int32_t> out(6, 0);
    bool found = false;
    // Each call has a single null among otherwise usable arguments, so the exception can only be
    // due to that one.
    EXPECT_THROW(model->inverseBatch(1, nullptr, start.data(), out.data(), &found),
                 std::invalid_argument);
    EXPECT_THROW(model->inverseBatch(1, pose.data(), nullptr, out.data(), &found),
                 std::invalid_argument);
    EXPECT_THROW(model->inverseBatch(1, pose.data(), start.data(), nullptr, &found),
                 std::invalid_argument);
    EXPECT_THROW(model->inverseBatch(1, pose.data(), start.data(), out.data(), nullptr),
                 std::invalid_argument);
}

// The model's name becomes part of the test's name, so it has to be unique and made of letters,
// digits and underscores.
INSTANTIATE_TEST_SUITE_P(AllModels, InverseForms, ::testing::ValuesIn(refarm::allModels()),
                         [](const auto& info) { return info.param.name; });

}  // namespace
