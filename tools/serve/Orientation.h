#pragma once

namespace jorvane::serve {

struct Quaternion {
    double x = 0.0;
    double y = 0.0;
    double z = 0.0;
    double w = 1.0;
};

// The arm's tool orientation phi, theta, psi (radians) is the rotation
// Rz(phi) Rx(theta) Rz(psi) of the tool frame in the base frame.
struct EulerZxz {
    double phi = 0.0;
    double theta = 0.0;
    double psi = 0.0;
};

Quaternion quaternionFromEuler(const EulerZxz& angles);

// theta in [0, pi]. Where theta is 0 or pi only phi + psi (or phi - psi) is
// defined: phi is then 0. The quaternion need not be normalised.
// @throw std::invalid_argument for a zero or non-finite quaternion
EulerZxz eulerFromQuaternion(const Quaternion& q);

}  // namespace jorvane::serve
