#pragma once

/// @file
/// The tool's pose as the kinematics models give and take it, its rotation,
/// and the interpolation of rotations.

#include <array>

namespace jorvane::motion {

/// A point or direction in the base frame, in the configuration's length unit.
struct Vector3 {
    double x = 0.0;  ///< along the base's x axis
    double y = 0.0;  ///< along the base's y axis
    double z = 0.0;  ///< up the base axis, about which joint 1 turns the arm
};

/// The tool's pose: the tool point, and the tool frame as ZXZ Euler angles
/// (radians): R = Rz(phi) Rx(theta) Rz(psi). The tool's z axis, the direction
/// of the last segment, is (sin phi sin theta, -cos phi sin theta, cos theta).
struct Pose {
    double x = 0.0;      ///< tool point, configuration's length unit
    double y = 0.0;      ///< tool point
    double z = 0.0;      ///< tool point
    double phi = 0.0;    ///< first turn, about the base's z axis
    double theta = 0.0;  ///< tilt of the tool's z axis from the base's z axis
    double psi = 0.0;    ///< last turn, about the tool's own z axis

    /// x, y, z, phi, theta, psi: the kinematics' pose vector.
    std::array<double, 6> values() const { return {x, y, z, phi, theta, psi}; }
    /// From the kinematics' pose vector.
    static Pose of(const double values[6]);
    /// The tool point.
    Vector3 position() const { return {x, y, z}; }
};

/// A rotation matrix, rows first: m[row][column]; its columns are the tool
/// frame's axes in the base frame.
struct Rotation {
    std::array<std::array<double, 3>, 3> m{};  ///< m[row][column]

    /// The tool's z axis: the last column.
    Vector3 zAxis() const { return {m[0][2], m[1][2], m[2][2]}; }
};

/// A unit quaternion, w the scalar part.
struct Quaternion {
    double w = 1.0;  ///< cos of half the angle
    double x = 0.0;  ///< axis x times sin of half the angle
    double y = 0.0;  ///< axis y times sin of half the angle
    double z = 0.0;  ///< axis z times sin of half the angle
};

/// Rz(phi) Rx(theta) Rz(psi).
Rotation rotationOf(double phi, double theta, double psi);
/// The pose's tool frame.
Rotation rotationOf(const Pose& pose);
/// The rotation of a unit quaternion.
Rotation rotationOf(const Quaternion& q);

/// The ZXZ Euler angles of a rotation, theta in [0, pi], phi and psi in
/// (-pi, pi]. Where the tool's z axis is vertical (theta 0 or pi) only the sum
/// (theta 0) or difference (pi) of phi and psi is defined: psi is then 0.
struct EulerAngles {
    double phi = 0.0;    ///< first turn, about z
    double theta = 0.0;  ///< tilt, about the turned x
    double psi = 0.0;    ///< last turn, about the tilted z
};
/// The ZXZ Euler angles of r, as EulerAngles says.
EulerAngles eulerAnglesOf(const Rotation& r);

/// The pose with this position and rotation.
Pose poseOf(const Vector3& position, const Rotation& rotation);

/// The unit quaternion of a rotation matrix.
Quaternion quaternionOf(const Rotation& r);
/// Of two rotations b and their negated quaternion, the one nearer a: the same
/// rotation, so that an interpolation from a takes the short way.
Quaternion nearerSign(const Quaternion& a, const Quaternion& b);
/// The rotation u of the way from a to b along the shorter great arc, at
/// constant angular speed: a at u = 0, b at u = 1.
Quaternion slerp(const Quaternion& a, const Quaternion& b, double u);
/// The angle (radians, in [0, pi]) of the rotation that takes a to b.
double angleBetween(const Quaternion& a, const Quaternion& b);
/// The shortest rotation that turns the unit vector from onto the unit vector to.
Quaternion rotationBetween(const Vector3& from, const Vector3& to);
/// The product a b: the rotation b, then a (as matrices, R(a) R(b)).
Quaternion operator*(const Quaternion& a, const Quaternion& b);

}  // namespace jorvane::motion
