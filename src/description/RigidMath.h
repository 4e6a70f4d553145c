#pragma once

// The little rigid-body algebra the description needs: quaternions from
// URDF's roll, pitch and yaw and from an axis and angle, and composition.

#include <array>
#include <cmath>

#include "jorvane/description/RobotDescription.h"

namespace jorvane::rigid {

using Vector = std::array<double, 3>;
using Quaternion = std::array<double, 4>;  // x, y, z, w

inline Quaternion multiply(const Quaternion& a, const Quaternion& b) {
    return {a[3] * b[0] + a[0] * b[3] + a[1] * b[2] - a[2] * b[1],
            a[3] * b[1] - a[0] * b[2] + a[1] * b[3] + a[2] * b[0],
            a[3] * b[2] + a[0] * b[1] - a[1] * b[0] + a[2] * b[3],
            a[3] * b[3] - a[0] * b[0] - a[1] * b[1] - a[2] * b[2]};
}

inline Quaternion aboutAxis(const Vector& axis, double angle) {
    const double s = std::sin(angle / 2);
    return {axis[0] * s, axis[1] * s, axis[2] * s, std::cos(angle / 2)};
}

// URDF's rpy: roll about x, then pitch about y, then yaw about z, all fixed
// axes, so the rotation is Rz(yaw) Ry(pitch) Rx(roll).
inline Quaternion fromRpy(const Vector& rpy) {
    return multiply(multiply(aboutAxis({0, 0, 1}, rpy[2]), aboutAxis({0, 1, 0}, rpy[1])),
                    aboutAxis({1, 0, 0}, rpy[0]));
}

inline Vector rotate(const Quaternion& q, const Vector& v) {
    const Quaternion p =
        multiply(multiply(q, {v[0], v[1], v[2], 0.0}), {-q[0], -q[1], -q[2], q[3]});
    return {p[0], p[1], p[2]};
}

// a then b: b's frame expressed in a's parent.
inline Transform compose(const Transform& a, const Transform& b) {
    const Vector moved = rotate(a.rotation, b.translation);
    return {{a.translation[0] + moved[0], a.translation[1] + moved[1], a.translation[2] + moved[2]},
            multiply(a.rotation, b.rotation)};
}

}  // namespace jorvane::rigid
