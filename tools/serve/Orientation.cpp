#include "Orientation.h"

#include <algorithm>
#include <cmath>
#include <stdexcept>

namespace jorvane::serve {

namespace {

// sin(theta) below this counts as theta at 0 or pi: phi and psi then turn
// about the same axis.
constexpr double kGimbalSine = 1e-9;

Quaternion multiply(const Quaternion& a, const Quaternion& b) {
    return {a.w * b.x + a.x * b.w + a.y * b.z - a.z * b.y,
            a.w * b.y - a.x * b.z + a.y * b.w + a.z * b.x,
            a.w * b.z + a.x * b.y - a.y * b.x + a.z * b.w,
            a.w * b.w - a.x * b.x - a.y * b.y - a.z * b.z};
}

Quaternion aboutZ(double angle) { return {0.0, 0.0, std::sin(angle / 2), std::cos(angle / 2)}; }
Quaternion aboutX(double angle) { return {std::sin(angle / 2), 0.0, 0.0, std::cos(angle / 2)}; }

}  // namespace

Quaternion quaternionFromEuler(const EulerZxz& angles) {
    return multiply(multiply(aboutZ(angles.phi), aboutX(angles.theta)), aboutZ(angles.psi));
}

EulerZxz eulerFromQuaternion(const Quaternion& q) {
    const double norm = std::sqrt(q.x * q.x + q.y * q.y + q.z * q.z + q.w * q.w);
    if (!std::isfinite(norm) || norm == 0.0) {
        throw std::invalid_argument("orientation is not a rotation (zero or not finite)");
    }
    const double x = q.x / norm;
    const double y = q.y / norm;
    const double z = q.z / norm;
    const double w = q.w / norm;
    // The rotation matrix entries that the Z-X-Z angles are read from.
    const double r00 = 1 - 2 * (y * y + z * z);
    const double r10 = 2 * (x * y + w * z);
    const double r02 = 2 * (x * z + w * y);
    const double r12 = 2 * (y * z - w * x);
    const double r20 = 2 * (x * z - w * y);
    const double r21 = 2 * (y * z + w * x);
    const double r22 = 1 - 2 * (x * x + y * y);

    EulerZxz angles;
    angles.theta = std::acos(std::clamp(r22, -1.0, 1.0));
    if (std::sin(angles.theta) > kGimbalSine) {
        angles.phi = std::atan2(r02, -r12);
        angles.psi = std::atan2(r20, r21);
    } else if (r22 > 0) {
        angles.psi = std::atan2(r10, r00);  // Rz(phi + psi)
    } else {
        angles.psi = -std::atan2(r10, r00);  // Rz(phi - psi) after the half turn about x
    }
    return angles;
}

}  // namespace jorvane::serve
