/*
 * Compares the models' forward kinematics with KDL's recursive solver on chains built from the
 * same segments. Random joint angles are turned into encoder counts, which go to the model, and
 * the counts turned back into angles go to the chain. The tip's position is compared for every
 * model, the tool direction and the last Euler angle only for those that report a direction.
 */
#include <gtest/gtest.h>

#include <kdl/chainfksolverpos_recursive.hpp>

#include <cmath>
#include <random>
#include <vector>

#include "jorvane/kinematics/KinematicsFunctions.h"
#include "kinematics/KdlChains.h"
#include "kinematics/ModelsUnderTest.h"

namespace {

using refarm::ModelUnderTest;

constexpr int kConfigurations = 2000;

// The function turns motor angles into this chain's joint values. Both have to agree on the number
// of joints, or KDL refuses the solve.
struct KdlArm {
    KDL::Chain chain;
    std::function<KDL::JntArray(const std::vector<double>&)> joints;
};

KdlArm kdlArmFor(const ModelUnderTest& m) {
    const auto& s = m.arm.segments;
    // Compares the beginning of the name, so Orvane5WLongForearm gets this chain as well.
    if (m.name.rfind("Orvane5W", 0) == 0) {
        return {refarm::fiveMotorChain(s), refarm::fiveMotorJoints};
    }
    if (m.name == "Orvane6W") {
        return {refarm::straightWristChain(s),
                [](const std::vector<double>& a) { return refarm::sixMotorJoints(a, false); }};
    }
    // Any name not matched above ends up here, so a new model with another wrist needs its own
    // branch before this one.
    const bool toolTurn = m.name == "Orvane6RT";
    return {refarm::rightAngleChain(s, toolTurn), [toolTurn](const std::vector<double>& a) {
                return refarm::sixMotorJoints(a, toolTurn);
            }};
}

// The remainder lies between minus and plus half a turn, so angles on either side of zero count as
// close: 0.1 and 2 pi - 0.1 differ by 0.2.
double angleDifference(double a, double b) { return std::fabs(std::remainder(a - b, ZVK::kTwoPi)); }

class KdlOracle : public ::testing::TestWithParam<ModelUnderTest> {};

TEST_P(KdlOracle, ForwardKinematicsAgreesWithTheChain) {
    const ModelUnderTest& m = GetParam();
    auto model = m.create();
    model->configure(m.arm.segments, m.arm.joints);
    KdlArm kdl = kdlArmFor(m);
    KDL::ChainFkSolverPos_recursive fk(kdl.chain);
    double reach = 0;
    for (double l : m.arm.segments) {
        reach += l;
    }
    const double tolerance = 1e-9 * reach;

    std::mt19937 rng(424242);
    for (int n = 0; n < kConfigurations; ++n) {
        const auto encoders = refarm::encodersOf(refarm::randomAngles(m.arm, rng), m.arm.joints);
        // The angles are taken back from the rounded counts. With the random ones, the rounding to
        // whole counts would show up as a difference between model and chain.
        const auto angles = refarm::anglesOf(encoders, m.arm.joints);
        std::vector<double> pose;
        model->forwardKinematics(pose, encoders);
        KDL::Frame tip;
        ASSERT_GE(fk.JntToCart(kdl.joints(angles), tip), 0);
        ASSERT_NEAR(pose[0], tip.p.x(), tolerance) << "configuration " << n;
        ASSERT_NEAR(pose[1], tip.p.y(), tolerance) << "configuration " << n;
        ASSERT_NEAR(pose[2], tip.p.z(), tolerance) << "configuration " << n;
        if (!m.reportsDirection) {
            continue;
        }
        const KDL::Vector z = tip.M.UnitZ();
        const auto d = refarm::toolDirection(pose[3], pose[4]);
        ASSERT_NEAR(d[0], z.x(), 1e-9) << "configuration " << n;
        ASSERT_NEAR(d[1], z.y(), 1e-9) << "configuration " << n;
        ASSERT_NEAR(d[2], z.z(), 1e-9) << "configuration " << n;
        // ZXZ Euler angles of the tool frame; psi is defined off the vertical.
        const double sinTheta = std::sin(pose[4]);
        if (sinTheta > 0.01) {
            // The bottom row of a ZXZ rotation starts with sin(theta) sin(psi) and sin(theta)
            // cos(psi), so their quotient gives psi. Both shrink with sin(theta) and rounding
            // weighs more, hence the tolerance divided by it: 1e-7 at the limit of 0.01.
            const double psi = std::atan2(tip.M(2, 0), tip.M(2, 1));
            ASSERT_LT(angleDifference(pose[5], psi), 1e-9 / sinTheta) << "configuration " << n;
        }
    }
}

INSTANTIATE_TEST_SUITE_P(AllModels, KdlOracle, ::testing::ValuesIn(refarm::allModels()),
                         [](const auto& info) { return info.param.name; });

}  // namespace
