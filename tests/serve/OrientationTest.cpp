/*
 * Checks the conversion between the arm's three Euler angles and quaternions in both directions.
 * Each result is turned into a rotation matrix and compared with one multiplied out from plain
 * rotations, so the code under test is not measured by its own formulas. One table of angles, with
 * its special positions, feeds both directions, and the last test covers scaled and invalid
 * quaternions.
 */
#include <gtest/gtest.h>

#include <array>
#include <cmath>
#include <limits>
#include <stdexcept>

#include "Orientation.h"

namespace jorvane::serve {
namespace {

constexpr double kTwoPi = 6.283185307179586;

using Matrix = std::array<std::array<double, 3>, 3>;

Matrix multiply(const Matrix& a, const Matrix& b) {
    // The braces set all elements to zero, which the sums below start from.
    Matrix c{};
    for (int i = 0; i < 3; ++i) {
        for (int j = 0; j < 3; ++j) {
            for (int k = 0; k < 3; ++k) {
                c[i][j] += a[i][k] * b[k][j];
            }
        }
    }
    return c;
}

Matrix aboutZ(double a) {
    return {{{std::cos(a), -std::sin(a), 0}, {std::sin(a), std::cos(a), 0}, {0, 0, 1}}};
}

Matrix aboutX(double a) {
    return {{{1, 0, 0}, {0, std::cos(a), -std::sin(a)}, {0, std::sin(a), std::cos(a)}}};
}

// The arm's convention built from plain rotation matrices.
Matrix expected(const EulerZxz& e) {
    // On a column vector the rightmost factor acts first: psi about z, then theta about x, then
    // phi about z.
    return multiply(multiply(aboutZ(e.phi), aboutX(e.theta)), aboutZ(e.psi));
}

// The matrix of a unit quaternion.
Matrix fromQuaternion(const Quaternion& q) {
    // Holds for length 1 only, which is why the test checks the norm before it uses this.
    return {{{1 - 2 * (q.y * q.y + q.z * q.z), 2 * (q.x * q.y - q.w * q.z),
              2 * (q.x * q.z + q.w * q.y)},
             {2 * (q.x * q.y + q.w * q.z), 1 - 2 * (q.x * q.x + q.z * q.z),
              2 * (q.y * q.z - q.w * q.x)},
             {2 * (q.x * q.z - q.w * q.y), 2 * (q.y * q.z + q.w * q.x),
              1 - 2 * (q.x * q.x + q.y * q.y)}}};
}

// Compares matrices because q and -q are the same rotation, as are different angle triples at the
// gimbal positions.
void expectSameRotation(const Matrix& a, const Matrix& b, const char* what) {
    for (int i = 0; i < 3; ++i) {
        for (int j = 0; j < 3; ++j) {
            EXPECT_NEAR(a[i][j], b[i][j], 1e-12) << what << " [" << i << "][" << j << "]";
        }
    }
}

// Includes theta at 0, at pi and at 1e-12, where phi and psi are not determined separately.
const EulerZxz kAngles[] = {
    {0.0, 0.0, 0.0},  {1.5707963267948966, 1.5707963267948966, 0.0},  // the stretched 6W arm
    {0.3, 0.7, -1.2}, {-2.5, 2.9, 3.0},
    {3.1, 0.01, 0.5}, {0.0, 3.141592653589793, 1.0},
    {0.8, 0.0, -0.3}, {-1.0, 1e-12, 2.0},
};

TEST(Orientation, QuaternionIsTheRotationRzRxRz) {
    for (const EulerZxz& e : kAngles) {
        const Quaternion q = quaternionFromEuler(e);
        EXPECT_NEAR(q.x * q.x + q.y * q.y + q.z * q.z + q.w * q.w, 1.0, 1e-12);
        expectSameRotation(fromQuaternion(q), expected(e), "from angles");
    }
    const Quaternion identity = quaternionFromEuler({0, 0, 0});
    EXPECT_EQ(identity.w, 1.0);
    EXPECT_EQ(identity.x, 0.0);
}

TEST(Orientation, AnglesFromAQuaternionGiveTheSameRotation) {
    for (const EulerZxz& e : kAngles) {
        const EulerZxz back = eulerFromQuaternion(quaternionFromEuler(e));
        EXPECT_GE(back.theta, 0.0);
        EXPECT_LE(back.theta, 3.141592653589793);
        expectSameRotation(expected(back), expected(e), "round trip");
        // At theta 0 only the sum of phi and psi counts: 0.8 and -0.3 turn the same as 0.5 and 0.
        if (std::sin(e.theta) > 1e-6 && e.theta > 0) {
            // Away from the gimbal positions the angles themselves come back.
            EXPECT_NEAR(back.theta, e.theta, 1e-9);
            // The remainder removes whole turns, so 3.1 and 3.1 - 2 pi count as equal.
            EXPECT_NEAR(std::remainder(back.phi - e.phi, kTwoPi), 0.0, 1e-9);
            EXPECT_NEAR(std::remainder(back.psi - e.psi, kTwoPi), 0.0, 1e-9);
        }
    }
}

TEST(Orientation, TakesAnyScaleAndRefusesWhatIsNoRotation) {
    const Quaternion q = quaternionFromEuler({0.3, 0.7, -1.2});
    // Three times the length, same rotation: the angles must come back unchanged.
    const EulerZxz scaled = eulerFromQuaternion({q.x * 3, q.y * 3, q.z * 3, q.w * 3});
    EXPECT_NEAR(scaled.phi, 0.3, 1e-12);
    EXPECT_NEAR(scaled.theta, 0.7, 1e-12);
    EXPECT_NEAR(scaled.psi, -1.2, 1e-12);
    const double nan = std::numeric_limits<double>::quiet_NaN();
    EXPECT_THROW(eulerFromQuaternion({0, 0, 0, 0}), std::invalid_argument);
    EXPECT_THROW(eulerFromQuaternion({nan, 0, 0, 1}), std::invalid_argument);
    EXPECT_THROW(eulerFromQuaternion({std::numeric_limits<double>::infinity(), 0, 0, 1}),
                 std::invalid_argument);
}

}  // namespace
}  // namespace jorvane::serve
