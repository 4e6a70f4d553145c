/*
 * Tests the five-motor model's forward and inverse kinematics against angles and positions known
 * from the geometry. The fixture configures the model with the reference arm before each test, and
 * its solve helper runs the inverse from one fixed present position. Expected encoder values come
 * from the same angle conversion the reference arm helpers use. The cases concentrate on the
 * edges: full stretch, the Y axis, targets out of reach, wrongly sized input and a repeated
 * configure.
 */
#include <gtest/gtest.h>

#include <cmath>
#include <random>
#include <stdexcept>
#include <vector>

#include "jorvane/kinematics/OrvaneKinematics5W.h"
#include "kinematics/ReferenceArms.h"

namespace {

using ZVK::kPi;

class Kinematics5W : public ::testing::Test {
protected:
    // gtest builds a new fixture for each test, so a test may change arm or model without
    // affecting the others.
    void SetUp() override { model.configure(arm.segments, arm.joints); }

    std::vector<std::int32_t> solve(double x, double y, double z) const {
        std::vector<std::int32_t> out(5, 0);
        model.inverseKinematics(out.begin(), {x, y, z, 0.0, 0.0, 0.0}, present);
        return out;
    }

    refarm::ReferenceArm arm = refarm::fiveMotorArm();
    ZVK::OrvaneKinematics5W model;
    // The second and third segments act as one straight line, 139 + 40 = 179, which gives 369 mm
    // at full stretch.
    const double reach = 190.0 + 179.0;  // L0 + L12
    std::vector<std::int32_t> present{11, 22, 33, 1234, -4321};
};

TEST_F(Kinematics5W, StretchedArmLiesOnTheXAxisWithNoOrientation) {
    const auto encoders = refarm::encodersOf({0.0, 0.0, kPi, 1.0, 2.0}, arm.joints);
    // Starts with seven values, so the size check shows that the result replaces the old contents
    // rather than adding to them.
    std::vector<double> pose{9, 9, 9, 9, 9, 9, 9};
    model.forwardKinematics(pose, encoders);
    ASSERT_EQ(pose.size(), 6u);
    EXPECT_NEAR(pose[0], reach, 1e-2);  // one count of joint 3 is 3e-4 rad
    // Wider than for x: half a count of a 20000-count joint is 1.57e-4 rad, which over 369 mm
    // moves the tip about 0.058 mm sideways but hardly at all along the arm.
    EXPECT_NEAR(pose[1], 0.0, 0.1);
    EXPECT_NEAR(pose[2], 0.0, 0.1);
    EXPECT_EQ(pose[3], 0.0);
    EXPECT_EQ(pose[4], 0.0);
    EXPECT_EQ(pose[5], 0.0);
}

// At full reach the elbow's cosine is exactly 1 in magnitude, and a rounding step beyond that has
// no real arc cosine.
TEST_F(Kinematics5W, StretchedTargetIsReachedNotLostToRounding) {
    const auto out = solve(reach, 0.0, 0.0);
    EXPECT_EQ(out,
              (std::vector<std::int32_t>{ZVK::angleToEncoder(0.0, arm.joints[0]),
                                         ZVK::angleToEncoder(0.0, arm.joints[1]),
                                         ZVK::angleToEncoder(kPi, arm.joints[2]), 1234, -4321}));
}

TEST(Kinematics5WStretched, OnlySolutionSurvivesRoundingWhateverTheLengths) {
    // Joint parameters that make the stretched angles exact counts.
    const std::vector<ZVK::JointParameters> joints{refarm::joint(0.0, 6.0, 20000, 0, 1),
                                                   refarm::joint(0.0, 3.0, 20000, 0, 1),
                                                   refarm::joint(kPi, -3.0, 20000, 0, 1),
                                                   refarm::joint(0.0, 1.0, 1000, 0, 1),
                                                   refarm::joint(0.0, 1.0, 1000, 0, 1)};
    std::mt19937 rng(5);
    std::uniform_real_distribution<double> length(50.0, 400.0);
    for (int n = 0; n < 300; ++n) {
        ZVK::OrvaneKinematics5W model;
        model.configure({length(rng), length(rng), length(rng)}, joints);
        // Encoder 0 stands for each joint's angleOffset, here 0, 0 and pi for the first three, so
        // all zeros is the stretched arm without conversion error.
        std::vector<double> pose;
        model.forwardKinematics(pose, {0, 0, 0, 0, 0});
        // Filled with 1 so that the expected zeros must have been written by the solve.
        std::vector<std::int32_t> out(5, 1);
        ASSERT_NO_THROW(model.inverseKinematics(out.begin(), pose, {0, 0, 0, 0, 0})) << "arm " << n;
        EXPECT_EQ(out, std::vector<std::int32_t>(5, 0)) << "arm " << n;
    }
}

TEST_F(Kinematics5W, BaseDirectionOnTheYAxis) {
    // Joint 1 starting at 0, so that no angle is moved down a turn.
    arm.joints[0] = refarm::joint(0.0, 6.2, 20000, 0, 1);
    model.configure(arm.segments, arm.joints);
    // With x = 0 the quotient y / x has no value, so the direction must come from the sign of y.
    // The range 0 to 6.2 holds both pi/2 and 3 pi/2 (4.71).
    EXPECT_EQ(solve(0.0, 250.0, 30.0)[0], ZVK::angleToEncoder(kPi / 2, arm.joints[0]));
    EXPECT_EQ(solve(0.0, -250.0, 30.0)[0], ZVK::angleToEncoder(3 * kPi / 2, arm.joints[0]));
}

TEST_F(Kinematics5W, MotorsFourAndFiveKeepTheirPresentPositions) {
    const auto out = solve(200.0, -80.0, 120.0);
    EXPECT_EQ(out[3], 1234);
    EXPECT_EQ(out[4], -4321);
}

TEST_F(Kinematics5W, UnreachableTargetsThrowAndLeaveOutputUntouched) {
    struct Case {
        double x, y, z;
        const char* what;
    };
    // The reachable shell lies between 190 - 179 = 11 and 369 mm from the shoulder. The second
    // target is about 424 mm away, the third 5 mm.
    for (const Case& c :
         {Case{reach + 0.01, 0, 0, "beyond the shell"}, Case{0, 300, 300, "far above"},
          Case{5, 0, 0, "inside |L0 - L12|"}, Case{0, 0, 0, "shoulder point"}}) {
        std::vector<std::int32_t> out(5, 77);
        EXPECT_THROW(model.inverseKinematics(out.begin(), {c.x, c.y, c.z, 0, 0, 0}, present),
                     ZVK::NoSolutionException)
            << c.what;
        EXPECT_EQ(out, std::vector<std::int32_t>(5, 77)) << c.what;
    }
}

TEST_F(Kinematics5W, ShortVectorsAreRefused) {
    std::vector<std::int32_t> out(5, 0);
    std::vector<double> pose;
    // Six encoder values against five configured joints: here the joint list is the short one.
    EXPECT_THROW(model.forwardKinematics(pose, {1, 2, 3, 4, 5, 6}), std::invalid_argument);
    EXPECT_THROW(model.inverseKinematics(out.begin(), {200.0, 0.0}, present),
                 std::invalid_argument);
    EXPECT_THROW(model.inverseKinematics(out.begin(), {200.0, 0.0, 0.0}, {1, 2, 3, 4}),
                 std::invalid_argument);
    ZVK::OrvaneKinematics5W unconfigured;
    EXPECT_THROW(unconfigured.forwardKinematics(pose, {1, 2, 3}), std::invalid_argument);
    EXPECT_THROW(unconfigured.inverseKinematics(out.begin(), {200.0, 0.0, 0.0}, present),
                 std::invalid_argument);
}

// The stretched arm now measures 100 + 50 + 50 = 200 mm; the fourth length, 999, must not add to
// it.
TEST_F(Kinematics5W, SecondConfigureReplacesBothVectors) {
    model.configure({100.0, 50.0, 50.0, 999.0}, {arm.joints[0], arm.joints[1], arm.joints[2]});
    EXPECT_EQ(model.segmentLengths(), (std::vector<double>{100.0, 50.0, 50.0, 999.0}));
    EXPECT_EQ(model.jointParameters().size(), 3u);
    std::vector<double> pose;
    model.forwardKinematics(pose, refarm::encodersOf({0.0, 0.0, kPi}, arm.joints));
    EXPECT_NEAR(pose[0], 200.0, 1e-2);
}

}  // namespace
