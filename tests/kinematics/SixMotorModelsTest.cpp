/*
 * Checks the three six-motor models against poses worked out by hand and at the places where their
 * inverse solves are delicate: the stretched arm, a vertical tool, a last segment without a y
 * component, and targets beyond reach. The helpers build a configured model and wrap its forward
 * and inverse calls. Where the solution is known, the encoders are compared exactly; elsewhere the
 * result is run forward again and the pose compared within encoder rounding. A model must be
 * configured before either call, and a configuration that is too short is reported only when it is
 * used.
 */
#include <gtest/gtest.h>

#include <cmath>
#include <random>
#include <stdexcept>
#include <vector>

#include "jorvane/kinematics/KinematicsFunctions.h"
#include "jorvane/kinematics/OrvaneKinematics6RG.h"
#include "jorvane/kinematics/OrvaneKinematics6RT.h"
#include "jorvane/kinematics/OrvaneKinematics6W.h"
#include "kinematics/ModelsUnderTest.h"
#include "kinematics/ReferenceArms.h"

namespace {

using ZVK::kPi;

// Joint parameters whose offsets sit on the angles of the stretched arm, so
// that its encoders convert without rounding.
std::vector<ZVK::JointParameters> exactJoints() {
    // Encoder 0 stands for each joint's first argument, so six zeros mean the angles 0, pi, pi,
    // pi, 0, 0. These are also range bounds: a solution that rounding pushes past one is at risk
    // of being refused. The second joint's negative range runs downward from pi.
    return {refarm::joint(0.0, 2.9, 20000, 0, -1), refarm::joint(kPi, -2.79, 20000, 0, 1),
            refarm::joint(kPi, 2.5, 20000, 0, -1), refarm::joint(kPi, 2.5, 15000, 0, 1),
            refarm::joint(0.0, 6.0, 12000, 0, 1),  refarm::joint(0.0, 5.8, 12000, 0, -1)};
}

// Stretched out, these add up to 542, the farthest any tool point can be from the origin.
const std::vector<double> kSegments{190.0, 139.0, 147.0, 66.0};
const std::vector<std::int32_t> kStretched{0, 0, 0, 0, 0, 0};

// The segments are kSegments whatever joints are passed, so tests that borrow the joints of
// refarm::sixMotorArm() do not use that arm's own lengths.
template <class Model>
Model configured(const std::vector<ZVK::JointParameters>& joints = exactJoints()) {
    Model model;
    model.configure(kSegments, joints);
    return model;
}

std::vector<double> forward(const ZVK::OrvaneKinematics& model,
                            const std::vector<std::int32_t>& encoders) {
    std::vector<double> pose;
    model.forwardKinematics(pose, encoders);
    return pose;
}

// A refusal leaves as an exception, so a returned vector holds a solution and not the zeros it was
// filled with.
std::vector<std::int32_t> inverse(const ZVK::OrvaneKinematics& model,
                                  const std::vector<double>& pose,
                                  const std::vector<std::int32_t>& present) {
    std::vector<std::int32_t> out(6, 0);
    model.inverseKinematics(out.begin(), pose, present);
    return out;
}

void expectPose(const std::vector<double>& actual, const std::vector<double>& expected,
                double tolerance) {
    // A pose of the wrong size ends this helper before the loop could read past its end; the
    // calling test carries on.
    ASSERT_EQ(actual.size(), 6u);
    for (std::size_t i = 0; i < 6; ++i) {
        EXPECT_NEAR(actual[i], expected[i], tolerance) << "pose[" << i << "]";
    }
}

TEST(StretchedArm, ForwardKinematicsOfEachModel) {
    // In this model the last two segments lie in one line, 147 + 66 = 213, so the whole arm points
    // along x with a level tool.
    expectPose(forward(configured<ZVK::OrvaneKinematics6W>(), kStretched),
               {190.0 + 139.0 + 213.0, 0.0, 0.0, kPi / 2, kPi / 2, 0.0}, 1e-9);
    // The right-angled segment points straight up: theta exactly 0.
    const auto rg = forward(configured<ZVK::OrvaneKinematics6RG>(), kStretched);
    expectPose(rg, {190.0 + 139.0 + 147.0, 0.0, 66.0, 0.0, 0.0, 0.0}, 1e-9);
    EXPECT_EQ(rg[4], 0.0);
    expectPose(forward(configured<ZVK::OrvaneKinematics6RT>(), kStretched),
               {190.0 + 139.0 + 147.0, 0.0, 66.0, 0.0, 0.0, 0.0}, 1e-9);
}

TEST(StretchedArm, InverseKinematicsFindsTheOnlySolution) {
    // Fully stretched, the elbow's cosine is -1 up to rounding; the one
    // solution must survive it. Present positions elsewhere, so that only
    // the solution's existence decides.
    const std::vector<std::int32_t> present{300, -300, 300, -300, 300, 42};
    // Motor 6 tells the models apart here: the first two pass its present 42 through, while the
    // last one solves it and must return 0.
    const auto w = configured<ZVK::OrvaneKinematics6W>();
    EXPECT_EQ(inverse(w, forward(w, kStretched), present),
              (std::vector<std::int32_t>{0, 0, 0, 0, 0, 42}));
    const auto rg = configured<ZVK::OrvaneKinematics6RG>();
    EXPECT_EQ(inverse(rg, forward(rg, kStretched), present),
              (std::vector<std::int32_t>{0, 0, 0, 0, 0, 42}));
    const auto rt = configured<ZVK::OrvaneKinematics6RT>();
    EXPECT_EQ(inverse(rt, forward(rt, kStretched), present), kStretched);
}

TEST(StretchedArm, OnlySolutionSurvivesRoundingWhateverTheLengths) {
    // Odd lengths put the elbow's cosine a rounding below -1 for many arms.
    std::mt19937 rng(99);
    // The arms are drawn from a fixed seed, so the arm number in a failure message leads back to
    // the same lengths.
    std::uniform_real_distribution<double> length(50.0, 400.0);
    for (int n = 0; n < 300; ++n) {
        const std::vector<double> segments{length(rng), length(rng), length(rng), length(rng)};
        ZVK::OrvaneKinematics6W w;
        ZVK::OrvaneKinematics6RG rg;
        ZVK::OrvaneKinematics6RT rt;
        // The casts give the list one pointer type; the addresses of three different classes would
        // not deduce.
        for (ZVK::OrvaneKinematics* model :
             {static_cast<ZVK::OrvaneKinematics*>(&w), static_cast<ZVK::OrvaneKinematics*>(&rg),
              static_cast<ZVK::OrvaneKinematics*>(&rt)}) {
            model->configure(segments, exactJoints());
            // Motor 6 is present at 0, so the two models that copy it and the one that solves it
            // share one expected result.
            const std::vector<std::int32_t> present{300, -300, 300, -300, 300, 0};
            // Filled with 1, so an output left unwritten cannot pass for the expected zeros.
            std::vector<std::int32_t> out(6, 1);
            ASSERT_NO_THROW(
                model->inverseKinematics(out.begin(), forward(*model, kStretched), present))
                << "arm " << n;
            EXPECT_EQ(out, kStretched) << "arm " << n;
        }
    }
}

TEST(StretchedArm, RightAngledSegmentDownTakesTheThetaPiBranch) {
    // Motor 5 a half turn: the last segment points straight down.
    auto joints = exactJoints();
    // With the offset moved to pi, encoder 0 now means a half turn of motor 5, and the 66 segment
    // that stood up at z = 66 hangs at z = -66.
    joints[4] = refarm::joint(kPi, 2.0, 12000, 0, 1);
    const auto pose = forward(configured<ZVK::OrvaneKinematics6RG>(joints), kStretched);
    // Exact equality, because a theta merely close to pi would not show that the pole itself was
    // recognised.
    EXPECT_EQ(pose[4], kPi);
    expectPose(pose, {476.0, 0.0, -66.0, kPi / 2, kPi, kPi / 2}, 1e-9);
}

TEST(Orvane6RT, MotorSixShowsInPhiWhenTheLastSegmentIsVertical) {
    const auto model = configured<ZVK::OrvaneKinematics6RT>();
    auto encoders = kStretched;
    encoders[5] = ZVK::angleToEncoder(0.5, exactJoints()[5]);
    // The angle after rounding to a whole count. One count is 2 pi / 12000, about 0.0005 rad, so
    // the pose matches this angle to 1e-9 but 0.5 only to 1e-3.
    const double m6 = ZVK::encoderToAngle(encoders[5], exactJoints()[5]);
    const auto pose = forward(model, encoders);
    EXPECT_NEAR(pose[3], ZVK::kTwoPi - m6, 1e-9);
    EXPECT_NEAR(pose[3], ZVK::kTwoPi - 0.5, 1e-3);
    EXPECT_EQ(pose[5], 0.0);
}

TEST(Orvane6RT, PsiIsThe6RGPsiLessMotorSix) {
    const auto arm = refarm::sixMotorArm();
    const auto rg = configured<ZVK::OrvaneKinematics6RG>(arm.joints);
    const auto rt = configured<ZVK::OrvaneKinematics6RT>(arm.joints);
    const auto encoders = refarm::encodersOf({0.4, 2.2, 2.0, 3.9, 1.1, 0.7}, arm.joints);
    const double m6 = ZVK::encoderToAngle(encoders[5], arm.joints[5]);
    const auto a = forward(rg, encoders);
    const auto b = forward(rt, encoders);
    // Position, phi and theta agree between the two models, so motor 6 affects psi alone as long
    // as the last segment is not vertical.
    for (int i = 0; i < 5; ++i) {
        EXPECT_NEAR(a[i], b[i], 1e-12) << i;
    }
    // The added 1 keeps the compared value away from the wrap: a difference of -1e-13 could
    // otherwise normalize to almost 2 pi instead of 0.
    EXPECT_NEAR(ZVK::normalizeAngle(b[5] - (a[5] - m6) + 1.0), 1.0, 1e-12);
}

TEST(Orvane6RT, LevelWristWithTheSegmentTurnedAsideStillTurnsTheTool) {
    // Wrist segment level (u4 = pi/2) but motor 5 far from 0 and pi: the last
    // segment is not vertical, and psi must decide motor 6.
    const auto arm = refarm::sixMotorArm();
    const auto model = configured<ZVK::OrvaneKinematics6RT>(arm.joints);
    for (double u4 : {kPi / 2, -kPi / 2}) {
        for (double m5 : {1.2, 2.0, 4.4}) {
            // Solves u4 = m2 - pi/2 + m3 - m4 for m4. With m2 = 2.0 and m3 = 3.5, u4 = pi/2 gives
            // about 2.36 and u4 = -pi/2 gives 5.5.
            const double m4 = 2.0 - kPi / 2 + 3.5 - u4;
            const std::vector<double> angles{0.3, 2.0, 3.5, m4, m5, 0.8};
            const auto encoders = refarm::encodersOf(angles, arm.joints);
            const auto pose = forward(model, encoders);
            // Starting from the solution itself, the result must match to the count; a motor 6
            // left undecided or taken from another branch would show here.
            EXPECT_EQ(inverse(model, pose, encoders), encoders) << "u4 " << u4 << " m5 " << m5;
            const auto reached =
                forward(model, inverse(model, pose, std::vector<std::int32_t>(6, 0)));
            // From the zero position a different wrist solution may be nearer, so only psi is
            // compared, up to full turns.
            EXPECT_NEAR(std::remainder(reached[5] - pose[5], ZVK::kTwoPi), 0.0, 2e-3)
                << "u4 " << u4 << " m5 " << m5;
        }
    }
}

// Java asks for every move with the tool straight up (phi = theta = psi = 0);
// the wrist's cosine then lands on -1 up to rounding.
template <class Model>
void expectToolUpReached(const std::vector<double>& target) {
    const auto arm = refarm::sixMotorArm();
    const auto model = configured<Model>(arm.joints);
    const std::vector<std::int32_t> present(6, 0);
    const auto out = inverse(model, target, present);
    const auto pose = forward(model, out);
    for (int i = 0; i < 3; ++i) {
        EXPECT_NEAR(pose[i], target[i], 0.5) << "position " << i;  // encoder rounding
    }
    // Phi and psi are left out, since with the tool vertical they are not separately determined.
    EXPECT_NEAR(pose[4], 0.0, 2e-3) << "theta";
}

TEST(ToolUpPose, EachModelReachesIt) {
    const std::vector<double> target{300.0, 50.0, 150.0, 0.0, 0.0, 0.0};
    expectToolUpReached<ZVK::OrvaneKinematics6W>(target);
    expectToolUpReached<ZVK::OrvaneKinematics6RG>(target);
    expectToolUpReached<ZVK::OrvaneKinematics6RT>(target);
}

// For this target the flange lies 66 below the tool at z = 84, about 304 from the base axis. A
// level outward wrist segment puts the wrist joint 147 further in, at about 157, within reach of
// the first two segments.
TEST(ToolUpPose, RightAngledWristChoosesTheHorizontalOutwardWrist) {
    const auto arm = refarm::sixMotorArm();
    const auto model = configured<ZVK::OrvaneKinematics6RG>(arm.joints);
    const auto out =
        inverse(model, {300.0, 50.0, 150.0, 0.0, 0.0, 0.0}, std::vector<std::int32_t>(6, 0));
    // Wrist inclination u4 = m2 - pi/2 + m3 - pi + pi - m4 is pi/2 (mod 2 pi).
    const auto m = refarm::anglesOf(out, arm.joints);
    EXPECT_NEAR(ZVK::normalizeAngle(m[1] - kPi / 2 + m[2] - m[3]), kPi / 2, 2e-3);
    // The cosine accepts motor 5 near 0 as well as near a full turn; 1e-6 allows about 0.0014 rad
    // either way.
    EXPECT_NEAR(std::cos(m[4]), 1.0, 1e-6);
}

// With phi = +-pi/2 the requested last segment has no y component, and the
// wrist solution's l3^2 - v_x^2 - v_z^2 comes out a rounding below 0.
template <class Model>
void expectDirectionAlongXReached() {
    const auto arm = refarm::sixMotorArm();
    const auto model = configured<Model>(arm.joints);
    for (double phi : {kPi / 2, -kPi / 2}) {
        for (double theta : {0.05, 0.3, 0.6}) {
            // For phi = pi/2 and theta = 0.3 the 66 segment has components of about 19.5 in x and
            // 63.05 in z. Their squares, 380.4 and 3975.6, use up the whole 4356, so the
            // difference under the root is 0 up to rounding.
            const std::vector<double> target{260.0, 90.0, 180.0, phi, theta, 0.0};
            std::vector<std::int32_t> out(6, 0);
            ASSERT_NO_THROW(
                model.inverseKinematics(out.begin(), target, std::vector<std::int32_t>(6, 0)))
                << "phi " << phi << " theta " << theta;
            const auto pose = forward(model, out);
            for (int i = 0; i < 3; ++i) {
                EXPECT_NEAR(pose[i], target[i], 0.5) << "phi " << phi << " theta " << theta;
            }
            const auto want = refarm::toolDirection(phi, theta);
            // Compared as vectors because the forward pose may give phi a full turn away from the
            // one asked for, such as 3 pi/2 for -pi/2.
            const auto got = refarm::toolDirection(pose[3], pose[4]);
            for (int i = 0; i < 3; ++i) {
                EXPECT_NEAR(got[i], want[i], 2e-3) << "phi " << phi << " theta " << theta;
            }
        }
    }
}

TEST(RightAngledWrist, ToolDirectionInTheXzPlaneIsNotLostToRounding) {
    expectDirectionAlongXReached<ZVK::OrvaneKinematics6RG>();
    expectDirectionAlongXReached<ZVK::OrvaneKinematics6RT>();
}

TEST(Orvane6W, ThetaExactlyZeroAndPiTakeTheirOwnBranches) {
    const auto arm = refarm::sixMotorArm();
    const auto model = configured<ZVK::OrvaneKinematics6W>(arm.joints);
    struct Case {
        std::vector<double> target;
    };
    // With the tool up at z = 200 the wrist must be at 200 - 213 = -13; with it down at z = -50,
    // at 163. The second case adds a nonzero psi, and the last is just short of pi, where an exact
    // comparison fails though the tool is practically vertical.
    for (const Case& c :
         {Case{{250.0, 60.0, 200.0, 0.0, 0.0, 0.0}}, Case{{250.0, 60.0, 200.0, 0.0, 0.0, 1.0}},
          Case{{250.0, -40.0, -50.0, 0.0, kPi, 0.0}},
          Case{{250.0, -40.0, -50.0, 0.0, kPi - 1e-6, 0.5}}}) {
        const auto out = inverse(model, c.target, std::vector<std::int32_t>(6, 0));
        const auto pose = forward(model, out);
        for (int i = 0; i < 3; ++i) {
            EXPECT_NEAR(pose[i], c.target[i], 0.5) << "position " << i << " theta " << c.target[4];
        }
        EXPECT_NEAR(pose[4], c.target[4], 2e-3);
    }
}

TEST(SixMotorModels, MotorSixOfTheTwoFiveAxisWristsKeepsItsPresentPosition) {
    const auto arm = refarm::sixMotorArm();
    // The reachable pose is made with motor 6 at 0.7 rad, so -3210 in the result can only come
    // from the present position.
    const std::vector<std::int32_t> present{0, 0, 0, 0, 0, -3210};
    const auto reachable = refarm::encodersOf({0.4, 2.2, 2.0, 3.9, 1.1, 0.7}, arm.joints);
    const auto w = configured<ZVK::OrvaneKinematics6W>(arm.joints);
    EXPECT_EQ(inverse(w, forward(w, reachable), present)[5], -3210);
    const auto rg = configured<ZVK::OrvaneKinematics6RG>(arm.joints);
    EXPECT_EQ(inverse(rg, forward(rg, reachable), present)[5], -3210);
}

TEST(SixMotorModels, TargetsOutOfReachThrowAndLeaveOutputUntouched) {
    const auto arm = refarm::sixMotorArm();
    const ZVK::OrvaneKinematics6W w = configured<ZVK::OrvaneKinematics6W>(arm.joints);
    const ZVK::OrvaneKinematics6RG rg = configured<ZVK::OrvaneKinematics6RG>(arm.joints);
    const ZVK::OrvaneKinematics6RT rt = configured<ZVK::OrvaneKinematics6RT>(arm.joints);
    const std::vector<std::int32_t> present(6, 0);
    for (const ZVK::OrvaneKinematics* model : {static_cast<const ZVK::OrvaneKinematics*>(&w),
                                               static_cast<const ZVK::OrvaneKinematics*>(&rg),
                                               static_cast<const ZVK::OrvaneKinematics*>(&rt)}) {
        // Each target is more than 542 from the origin, the last one about 574, so reach alone
        // rules them out, whatever the joint ranges allow.
        for (const std::vector<double>& target :
             {std::vector<double>{700.0, 0.0, 0.0, 0.0, 0.0, 0.0},
              std::vector<double>{0.0, 0.0, 700.0, 0.0, kPi / 2, 0.0},
              std::vector<double>{400.0, 400.0, 100.0, 1.0, 1.0, 1.0}}) {
            // The fill value 55 reveals a partial write: a solve must not store the first motors
            // before it knows that the rest have a solution.
            std::vector<std::int32_t> out(6, 55);
            EXPECT_THROW(model->inverseKinematics(out.begin(), target, present),
                         ZVK::NoSolutionException);
            EXPECT_EQ(out, std::vector<std::int32_t>(6, 55));
        }
    }
}

TEST(SixMotorModels, ShortVectorsAreRefused) {
    const auto arm = refarm::sixMotorArm();
    const ZVK::OrvaneKinematics6W w = configured<ZVK::OrvaneKinematics6W>(arm.joints);
    const ZVK::OrvaneKinematics6RG rg = configured<ZVK::OrvaneKinematics6RG>(arm.joints);
    const ZVK::OrvaneKinematics6RT rt = configured<ZVK::OrvaneKinematics6RT>(arm.joints);
    std::vector<std::int32_t> out(6, 0);
    std::vector<double> pose;
    const std::vector<double> target{260.0, 80.0, 120.0, 0.3, 0.9, 1.7};
    for (const ZVK::OrvaneKinematics* model : {static_cast<const ZVK::OrvaneKinematics*>(&w),
                                               static_cast<const ZVK::OrvaneKinematics*>(&rg),
                                               static_cast<const ZVK::OrvaneKinematics*>(&rt)}) {
        // Each call shortens one vector and keeps the others full length, so the exception can be
        // put down to that vector.
        EXPECT_THROW(model->forwardKinematics(pose, {0, 0, 0, 0, 0}), std::invalid_argument);
        EXPECT_THROW(model->inverseKinematics(out.begin(), {260.0, 80.0, 120.0, 0.3},
                                              {0, 0, 0, 0, 0, 0}),
                     std::invalid_argument);
        EXPECT_THROW(model->inverseKinematics(out.begin(), target, {0, 0, 0, 0, 0}),
                     std::invalid_argument);
    }
    ZVK::OrvaneKinematics6RT shortArm;
    // Configuring with three segments does not throw; the refusal is expected from each later
    // call, which here gets full-length vectors.
    shortArm.configure({190.0, 139.0, 147.0}, arm.joints);
    EXPECT_THROW(shortArm.forwardKinematics(pose, {0, 0, 0, 0, 0, 0}), std::invalid_argument);
    EXPECT_THROW(shortArm.inverseKinematics(out.begin(), target, {0, 0, 0, 0, 0, 0}),
                 std::invalid_argument);
    ZVK::OrvaneKinematics6RT fiveJoints;
    // The inner braces build a vector from the iterator pair, the first five joints, while the
    // present positions still number six.
    fiveJoints.configure(kSegments, {arm.joints.begin(), arm.joints.begin() + 5});
    EXPECT_THROW(fiveJoints.inverseKinematics(out.begin(), target, {0, 0, 0, 0, 0, 0}),
                 std::invalid_argument);
}

}  // namespace
