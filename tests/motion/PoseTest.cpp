// The pose convention against the kinematics models, and the rotations the
// planner interpolates with.

#include <gtest/gtest.h>

#include <cmath>
#include <random>
#include <vector>

#include "jorvane/kinematics/JointParameters.h"
#include "jorvane/kinematics/OrvaneKinematics6RG.h"
#include "jorvane/kinematics/OrvaneKinematics6RT.h"
#include "jorvane/motion/Pose.h"
#include "kinematics/ReferenceArms.h"

namespace {

using jorvane::motion::Pose;
using jorvane::motion::Quaternion;
using jorvane::motion::Rotation;
using jorvane::motion::Vector3;
using ZVK::kPi;

// The measure is the largest difference between matching matrix elements, not an angle, so the
// tolerances below bound each element on its own.
double rotationDistance(const Rotation& a, const Rotation& b) {
    double worst = 0;
    for (int i = 0; i < 3; ++i) {
        for (int j = 0; j < 3; ++j) {
            worst = std::max(worst, std::fabs(a.m[i][j] - b.m[i][j]));
        }
    }
    return worst;
}

// Row times column: the result applies b first and then a, which is the same as turning by b about
// the axes a has already turned. The sums are built up with +=, so this counts on a new Rotation
// holding zeros.
Rotation product(const Rotation& a, const Rotation& b) {
    Rotation r;
    for (int i = 0; i < 3; ++i) {
        for (int j = 0; j < 3; ++j) {
            for (int k = 0; k < 3; ++k) {
                r.m[i][j] += a.m[i][k] * b.m[k][j];
            }
        }
    }
    return r;
}

TEST(PoseRotation, RoundTripsThroughTheRotationAndTheQuaternion) {
    // With theta at 0 or kPi, phi and psi turn about the same line and only their sum or
    // difference is fixed. Four of the cases lie there or within 1e-7 of it, and for them a
    // different pair of angles is a correct answer.
    struct Case {
        double phi;
        double theta;
        double psi;
    };
    // General, near and on the vertical, and the angles' ends.
    const Case cases[] = {{0.3, 1.1, -2.0},        {-2.9, 2.5, 3.1}, {1.0, 1e-7, 0.5},
                          {1.0, 0.0, 0.5},         {-1.2, kPi, 0.7}, {2.0, kPi - 1e-7, -0.4},
                          {kPi, kPi / 2, -kPi / 2}};
    for (const Case& c : cases) {
        const Rotation r = jorvane::motion::rotationOf(c.phi, c.theta, c.psi);
        const jorvane::motion::EulerAngles e = jorvane::motion::eulerAnglesOf(r);
        // The angles themselves come back where they are defined...
        EXPECT_NEAR(e.theta, c.theta, 1e-9);
        // sin(1e-7) is about 1e-7 and falls below the bound, while sin(2.5) is about 0.6 and
        // passes, so phi and psi are compared only in the cases well away from the vertical.
        if (std::sin(c.theta) > 1e-3) {
            // The remainder folds whole turns away: a phi of kPi that comes back as -kPi differs
            // by 2 * kPi, which counts as 0.
            EXPECT_NEAR(std::remainder(e.phi - c.phi, 2 * kPi), 0.0, 1e-9);
            EXPECT_NEAR(std::remainder(e.psi - c.psi, 2 * kPi), 0.0, 1e-9);
        }
        // ...and the rotation always.
        EXPECT_LT(rotationDistance(jorvane::motion::rotationOf(e.phi, e.theta, e.psi), r), 1e-9)
            << c.phi << " " << c.theta << " " << c.psi;
        // Comparing matrices rather than quaternions leaves the quaternion's sign free, since q
        // and -q are the same rotation.
        EXPECT_LT(rotationDistance(jorvane::motion::rotationOf(jorvane::motion::quaternionOf(r)),
                                   r),
                  1e-12);
    }
}

// The models' own geometry fixes the convention: the tool point moves along
// the tool's z axis when the last segment grows, and motor 6 of the
// right-angled tool turns the frame about that axis, the other way round.
TEST(PoseRotation, IsTheModelsToolFrame) {
    refarm::ReferenceArm arm = refarm::sixMotorArm();
    std::vector<double> longer = arm.segments;
    // Growing by exactly one unit makes the shift of the tool point equal to the unit z axis
    // itself, with no scaling needed in the comparison.
    longer[3] += 1.0;
    ZVK::OrvaneKinematics6RG rg;
    ZVK::OrvaneKinematics6RG rgLonger;
    rg.configure(arm.segments, arm.joints);
    rgLonger.configure(longer, arm.joints);
    ZVK::OrvaneKinematics6RT rt;
    rt.configure(arm.segments, arm.joints);
    // The fixed seed repeats the same configurations on every run, so the number in a failure
    // message can be found again.
    std::mt19937 rng(77);
    for (int n = 0; n < 200; ++n) {
        std::vector<double> angles = refarm::randomAngles(arm, rng);
        std::vector<double> a;
        std::vector<double> b;
        rg.forwardKinematics(a, refarm::encodersOf(angles, arm.joints));
        rgLonger.forwardKinematics(b, refarm::encodersOf(angles, arm.joints));
        const Vector3 z = jorvane::motion::rotationOf(Pose::of(a.data())).zAxis();
        EXPECT_NEAR(b[0] - a[0], z.x, 1e-9);
        EXPECT_NEAR(b[1] - a[1], z.y, 1e-9);
        EXPECT_NEAR(b[2] - a[2], z.z, 1e-9);

        const auto before = refarm::encodersOf(angles, arm.joints);
        auto after = before;
        after[5] += 600;  // a twentieth of a turn
        // The turn is worked out from the two encoder values, so it carries the joint's own sign
        // and scale, and the rounding of the angles to whole counts does not enter the comparison.
        const double turn = ZVK::encoderToAngle(after[5], arm.joints[5]) -
                            ZVK::encoderToAngle(before[5], arm.joints[5]);
        rt.forwardKinematics(a, before);
        rt.forwardKinematics(b, after);
        // The extra turn stands on the right because it is about the tool's own axis; on the left
        // it would turn about the base's. With phi and theta at 0 only the turn about z remains.
        const Rotation expected = product(jorvane::motion::rotationOf(Pose::of(a.data())),
                                          jorvane::motion::rotationOf(0.0, 0.0, -turn));
        EXPECT_LT(rotationDistance(jorvane::motion::rotationOf(Pose::of(b.data())), expected), 1e-9)
            << "configuration " << n;
    }
}

TEST(Slerp, TurnsAtAConstantRateTheShortWay) {
    const Quaternion a = jorvane::motion::quaternionOf(jorvane::motion::rotationOf(0.2, 0.4, 0.1));
    const Quaternion b = jorvane::motion::quaternionOf(jorvane::motion::rotationOf(2.0, 1.5, -1.0));
    // All four signs flipped give the same rotation, but a plain interpolation towards it would go
    // the long way round. Both ends must therefore give the same results below.
    const Quaternion negated{-b.w, -b.x, -b.y, -b.z};
    const double whole = jorvane::motion::angleBetween(a, b);
    // A good distance between the ends is needed first, or the checks of the rate would pass on
    // next to no motion.
    ASSERT_GT(whole, 0.5);
    for (const Quaternion& end : {b, negated}) {
        EXPECT_LT(jorvane::motion::angleBetween(jorvane::motion::slerp(a, end, 0.0), a), 1e-7);
        EXPECT_LT(jorvane::motion::angleBetween(jorvane::motion::slerp(a, end, 1.0), b), 1e-7);
        for (double u : {0.1, 0.25, 0.5, 0.9}) {
            const Quaternion q = jorvane::motion::slerp(a, end, u);
            // At u = 0.25 the result must lie a quarter of the angle from a and three quarters
            // from b. The two add up to the whole, so together they hold it on the short arc, not
            // merely at the right distance from one end.
            EXPECT_NEAR(jorvane::motion::angleBetween(a, q), u * whole, 1e-9);
            EXPECT_NEAR(jorvane::motion::angleBetween(q, b), (1 - u) * whole, 1e-9);
        }
    }
    // Nearly the same rotation: no division by the vanishing sine.
    const Quaternion near =
        jorvane::motion::quaternionOf(jorvane::motion::rotationOf(0.2, 0.4, 0.1 + 1e-9));
    const Quaternion mid = jorvane::motion::slerp(a, near, 0.5);
    EXPECT_TRUE(std::isfinite(mid.w));
    EXPECT_LT(jorvane::motion::angleBetween(mid, a), 1e-8);
}

TEST(RotationBetween, TurnsOneDirectionOntoTheOther) {
    // A quarter turn, no turn, two half turns and an oblique pair. For opposite directions the
    // cross product vanishes and gives no axis, so one has to be chosen. All the vectors have
    // length 1, which the comparison of components relies on.
    const Vector3 cases[][2] = {{{1, 0, 0}, {0, 1, 0}},
                                {{0, 0, 1}, {0, 0, 1}},
                                {{0, 0, 1}, {0, 0, -1}},
                                {{0.6, 0, 0.8}, {-0.6, 0, -0.8}},
                                {{0.48, 0.6, 0.64}, {0, -0.6, 0.8}}};
    for (const auto& c : cases) {
        const Rotation r =
            jorvane::motion::rotationOf(jorvane::motion::rotationBetween(c[0], c[1]));
        // The matrix times c[0] as a column. Only where that direction ends up is checked; any
        // additional spin about it would go unnoticed.
        const double x = r.m[0][0] * c[0].x + r.m[0][1] * c[0].y + r.m[0][2] * c[0].z;
        const double y = r.m[1][0] * c[0].x + r.m[1][1] * c[0].y + r.m[1][2] * c[0].z;
        const double z = r.m[2][0] * c[0].x + r.m[2][1] * c[0].y + r.m[2][2] * c[0].z;
        EXPECT_NEAR(x, c[1].x, 1e-12);
        EXPECT_NEAR(y, c[1].y, 1e-12);
        EXPECT_NEAR(z, c[1].z, 1e-12);
    }
}

}  // namespace
