// Every pose the arm reaches with its joints inside their ranges is found
// again by the inverse kinematics, whatever turn of the circle the ranges lie
// in, and the sample arms get the targets they always got.

#include <gtest/gtest.h>

#include <cmath>
#include <cstdint>
#include <random>
#include <string>
#include <vector>

#include "jorvane/kinematics/KinematicsFunctions.h"
#include "kinematics/ModelsUnderTest.h"
#include "kinematics/SampleArms.h"

namespace {

using refarm::ModelUnderTest;
using ZVK::kPi;

constexpr int kPositions = 10000;
constexpr double kPositionTolerance = 0.01;     // mm
constexpr double kOrientationTolerance = 1e-6;  // rad

double angleDifference(double a, double b) { return std::fabs(std::remainder(a - b, ZVK::kTwoPi)); }

std::vector<ModelUnderTest> sixMotorModelsOn(const std::string& label,
                                             refarm::ReferenceArm (*arm)(const std::string&)) {
    return {{"Orvane6W" + label, refarm::factory<ZVK::OrvaneKinematics6W>(), arm("orvane6W.cfg"), 6,
             5, true, false, true},
            {"Orvane6RG" + label, refarm::factory<ZVK::OrvaneKinematics6RG>(), arm("orvane6RG.cfg"),
             6, 5, true, true, false},
            {"Orvane6RT" + label, refarm::factory<ZVK::OrvaneKinematics6RT>(), arm("orvane6RT.cfg"),
             6, 6, true, true, true}};
}

std::vector<ModelUnderTest> armsUnderTest() {
    std::vector<ModelUnderTest> all = sixMotorModelsOn("SampleRanges", refarm::sampleConfigArm);
    for (ModelUnderTest& m : sixMotorModelsOn("NegativeRanges", refarm::negativeRangeArm)) {
        all.push_back(std::move(m));
    }
    return all;
}

// The pose of out within the tolerances of the pose asked for, in the
// position and in the orientation angles the model reads.
::testing::AssertionResult reaches(const ModelUnderTest& m, const ZVK::OrvaneKinematics& model,
                                   const std::vector<std::int32_t>& out,
                                   const std::vector<double>& target) {
    std::vector<double> pose;
    model.forwardKinematics(pose, out);
    const double distance =
        std::hypot(pose[0] - target[0], pose[1] - target[1], pose[2] - target[2]);
    if (!(distance < kPositionTolerance)) {
        return ::testing::AssertionFailure() << "tool point " << distance << " mm off";
    }
    const bool solved[3] = {m.solvesPhi, true, m.solvesPsi};
    for (int k = 0; k < 3; ++k) {
        const double off = angleDifference(pose[3 + k], target[3 + k]);
        if (solved[k] && !(off < kOrientationTolerance)) {
            return ::testing::AssertionFailure()
                   << "orientation angle " << k << " " << off << " rad off";
        }
    }
    return ::testing::AssertionSuccess();
}

// Where the pose fixes the right-angled wrist: with motor 5 at a quarter turn
// the last segment stands square to the arm's plane and leaves the wrist's
// inclination free.
bool wristFixedByPose(const ModelUnderTest& m, const std::vector<double>& angles) {
    return m.name.rfind("Orvane6W", 0) == 0 || std::fabs(std::cos(angles[4])) > 1e-3;
}

class InRangePositions : public ::testing::TestWithParam<ModelUnderTest> {};

TEST_P(InRangePositions, ArePoseByPoseFoundAndReached) {
    const ModelUnderTest& m = GetParam();
    auto model = m.create();
    model->configure(m.arm.segments, m.arm.joints);
    std::mt19937 rng(31415);
    int checked = 0;
    for (int n = 0; n < kPositions; ++n) {
        const auto start = refarm::encodersOf(refarm::randomAngles(m.arm, rng), m.arm.joints);
        std::vector<double> target;
        model->forwardKinematics(target, start);
        if (!wristFixedByPose(m, refarm::anglesOf(start, m.arm.joints))) {
            continue;
        }
        ++checked;
        std::vector<std::int32_t> out(6, 0);
        ASSERT_NO_THROW(model->inverseKinematics(out.begin(), target, start))
            << "position " << n << " motor angles "
            << ::testing::PrintToString(refarm::anglesOf(start, m.arm.joints));
        ASSERT_TRUE(reaches(m, *model, out, target)) << "position " << n;
    }
    EXPECT_GT(checked, kPositions * 99 / 100);
}

// A shoulder standing exactly at pi (the arm's upper segment level) comes
// back from the trigonometry as pi give or take a rounding step.
TEST_P(InRangePositions, ShoulderExactlyAtPiIsNotLostToRounding) {
    const ModelUnderTest& m = GetParam();
    refarm::ReferenceArm arm = m.arm;
    ZVK::JointParameters& shoulder = arm.joints[1];
    shoulder = refarm::joint(kPi, -2.79, shoulder.encodersPerCycle, shoulder.encoderOffset,
                             shoulder.rotationDirection);
    refarm::setDrawRanges(arm);
    auto model = m.create();
    model->configure(arm.segments, arm.joints);
    std::mt19937 rng(2718);
    int checked = 0;
    for (int n = 0; n < 2000; ++n) {
        auto start = refarm::encodersOf(refarm::randomAngles(arm, rng), arm.joints);
        start[1] = shoulder.encoderOffset;
        ASSERT_EQ(ZVK::encoderToAngle(start[1], shoulder), kPi);
        std::vector<double> target;
        model->forwardKinematics(target, start);
        if (!wristFixedByPose(m, refarm::anglesOf(start, arm.joints))) {
            continue;
        }
        ++checked;
        std::vector<std::int32_t> out(6, 0);
        ASSERT_NO_THROW(model->inverseKinematics(out.begin(), target, start)) << "position " << n;
        EXPECT_EQ(out, start) << "position " << n;
    }
    EXPECT_GT(checked, 2000 * 99 / 100);
}

// With the arm's plane within a fraction of a milliradian of the x axis, the
// right-angled wrist's two roots lie closer than its offset test tells apart;
// the exact one must be taken, so the position comes back to the count.
TEST_P(InRangePositions, BaseAlongTheXAxisComesBackToTheCount) {
    const ModelUnderTest& m = GetParam();
    auto model = m.create();
    model->configure(m.arm.segments, m.arm.joints);
    std::mt19937 rng(1618);
    std::uniform_real_distribution<double> nearAxis(-5e-4, 5e-4);
    int checked = 0;
    for (int n = 0; n < 2000; ++n) {
        std::vector<double> angles = refarm::randomAngles(m.arm, rng);
        angles[0] = nearAxis(rng);
        const auto start = refarm::encodersOf(angles, m.arm.joints);
        if (!wristFixedByPose(m, refarm::anglesOf(start, m.arm.joints))) {
            continue;
        }
        ++checked;
        std::vector<double> target;
        model->forwardKinematics(target, start);
        std::vector<std::int32_t> out(6, 0);
        ASSERT_NO_THROW(model->inverseKinematics(out.begin(), target, start)) << "position " << n;
        ASSERT_EQ(out, start) << "position " << n;
    }
    EXPECT_GT(checked, 2000 * 99 / 100);
}

INSTANTIATE_TEST_SUITE_P(SixMotorModels, InRangePositions, ::testing::ValuesIn(armsUnderTest()),
                         [](const auto& info) { return info.param.name; });

}  // namespace
