#include "jorvane/motion/Pose.h"

#include <algorithm>
#include <cmath>

namespace jorvane::motion {

namespace {

// Below this the tool's z axis counts as vertical: its tilt is then lost in
// the rounding of the matrix, and phi and psi only meet in their sum or
// difference.
constexpr double kVerticalSine = 1e-12;
// Nearer than this the two rotations are interpolated linearly: the sine of
// the angle between them would divide by nearly nothing.
constexpr double kLinearSlerpDot = 0.9995;

Quaternion normalized(const Quaternion& q) {
    const double n = std::sqrt(q.w * q.w + q.x * q.x + q.y * q.y + q.z * q.z);
    return {q.w / n, q.x / n, q.y / n, q.z / n};
}

double dot(const Quaternion& a, const Quaternion& b) {
    return a.w * b.w + a.x * b.x + a.y * b.y + a.z * b.z;
}

}  // namespace

Pose Pose::of(const double values[6]) {
    return {values[0], values[1], values[2], values[3], values[4], values[5]};
}

Rotation rotationOf(double phi, double theta, double psi) {
    const double cf = std::cos(phi);
    const double sf = std::sin(phi);
    const double ct = std::cos(theta);
    const double st = std::sin(theta);
    const double cp = std::cos(psi);
    const double sp = std::sin(psi);
    Rotation r;
    r.m[0] = {cf * cp - sf * ct * sp, -cf * sp - sf * ct * cp, sf * st};
    r.m[1] = {sf * cp + cf * ct * sp, -sf * sp + cf * ct * cp, -cf * st};
    r.m[2] = {st * sp, st * cp, ct};
    return r;
}

Rotation rotationOf(const Pose& pose) { return rotationOf(pose.phi, pose.theta, pose.psi); }

Rotation rotationOf(const Quaternion& q) {
    const double w = q.w;
    const double x = q.x;
    const double y = q.y;
    const double z = q.z;
    Rotation r;
    r.m[0] = {1 - 2 * (y * y + z * z), 2 * (x * y - w * z), 2 * (x * z + w * y)};
    r.m[1] = {2 * (x * y + w * z), 1 - 2 * (x * x + z * z), 2 * (y * z - w * x)};
    r.m[2] = {2 * (x * z - w * y), 2 * (y * z + w * x), 1 - 2 * (x * x + y * y)};
    return r;
}

EulerAngles eulerAnglesOf(const Rotation& r) {
    const auto& m = r.m;
    const double sineTheta = std::hypot(m[2][0], m[2][1]);
    EulerAngles e;
    e.theta = std::atan2(sineTheta, m[2][2]);
    if (sineTheta < kVerticalSine) {
        e.phi = std::atan2(m[1][0], m[0][0]);
        e.psi = 0.0;
    } else {
        e.phi = std::atan2(m[0][2], -m[1][2]);
        e.psi = std::atan2(m[2][0], m[2][1]);
    }
    return e;
}

Pose poseOf(const Vector3& position, const Rotation& rotation) {
    const EulerAngles e = eulerAnglesOf(rotation);
    return {position.x, position.y, position.z, e.phi, e.theta, e.psi};
}

Quaternion quaternionOf(const Rotation& r) {
    const auto& m = r.m;
    const double trace = m[0][0] + m[1][1] + m[2][2];
    Quaternion q;
    // The largest of the four components is taken from the diagonal, the
    // others from it: no division by a small number.
    if (trace > 0) {
        const double s = 2 * std::sqrt(1 + trace);
        q = {s / 4, (m[2][1] - m[1][2]) / s, (m[0][2] - m[2][0]) / s, (m[1][0] - m[0][1]) / s};
    } else if (m[0][0] > m[1][1] && m[0][0] > m[2][2]) {
        const double s = 2 * std::sqrt(1 + m[0][0] - m[1][1] - m[2][2]);
        q = {(m[2][1] - m[1][2]) / s, s / 4, (m[0][1] + m[1][0]) / s, (m[0][2] + m[2][0]) / s};
    } else if (m[1][1] > m[2][2]) {
        const double s = 2 * std::sqrt(1 + m[1][1] - m[0][0] - m[2][2]);
        q = {(m[0][2] - m[2][0]) / s, (m[0][1] + m[1][0]) / s, s / 4, (m[1][2] + m[2][1]) / s};
    } else {
        const double s = 2 * std::sqrt(1 + m[2][2] - m[0][0] - m[1][1]);
        q = {(m[1][0] - m[0][1]) / s, (m[0][2] + m[2][0]) / s, (m[1][2] + m[2][1]) / s, s / 4};
    }
    return normalized(q);
}

Quaternion nearerSign(const Quaternion& a, const Quaternion& b) {
    if (dot(a, b) < 0) {
        return {-b.w, -b.x, -b.y, -b.z};
    }
    return b;
}

Quaternion slerp(const Quaternion& a, const Quaternion& b, double u) {
    const Quaternion c = nearerSign(a, b);
    const double d = std::min(1.0, dot(a, c));
    if (d > kLinearSlerpDot) {
        return normalized({a.w + u * (c.w - a.w), a.x + u * (c.x - a.x), a.y + u * (c.y - a.y),
                           a.z + u * (c.z - a.z)});
    }
    const double half = std::acos(d);
    const double s = std::sin(half);
    const double ka = std::sin((1 - u) * half) / s;
    const double kc = std::sin(u * half) / s;
    return normalized(
        {ka * a.w + kc * c.w, ka * a.x + kc * c.x, ka * a.y + kc * c.y, ka * a.z + kc * c.z});
}

double angleBetween(const Quaternion& a, const Quaternion& b) {
    return 2 * std::acos(std::min(1.0, std::fabs(dot(a, b))));
}

Quaternion rotationBetween(const Vector3& from, const Vector3& to) {
    const double d = from.x * to.x + from.y * to.y + from.z * to.z;
    if (d < -1 + 1e-12) {
        // Opposite: half a turn about any axis square to from.
        Vector3 axis =
            std::fabs(from.x) < 0.9 ? Vector3{0, -from.z, from.y} : Vector3{-from.z, 0, from.x};
        const double n = std::sqrt(axis.x * axis.x + axis.y * axis.y + axis.z * axis.z);
        return {0.0, axis.x / n, axis.y / n, axis.z / n};
    }
    // (1 + cos a, axis sin a), normalised, is the quaternion of the turn by a.
    return normalized({1 + d, from.y * to.z - from.z * to.y, from.z * to.x - from.x * to.z,
                       from.x * to.y - from.y * to.x});
}

Quaternion operator*(const Quaternion& a, const Quaternion& b) {
    return {a.w * b.w - a.x * b.x - a.y * b.y - a.z * b.z,
            a.w * b.x + a.x * b.w + a.y * b.z - a.z * b.y,
            a.w * b.y - a.x * b.z + a.y * b.w + a.z * b.x,
            a.w * b.z + a.x * b.y - a.y * b.x + a.z * b.w};
}

}  // namespace jorvane::motion
