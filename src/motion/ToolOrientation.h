#pragma once

// The tool's orientation between two poses, as each model can take it: the
// five-motor arm none, the right-angled wrist without the tool's own turn
// the last segment's direction, the straight wrist its inclination in the
// arm's plane and its turn about itself, and the right-angled wrist with the
// tool's turn the whole rotation.

#include <string>

#include "jorvane/motion/Pose.h"

namespace jorvane::motion {

enum class OrientationKind {
    kNone,       // Orvane5W: the tool point only
    kDirection,  // Orvane6RG: phi and theta, psi not read
    kArmPlane,   // Orvane6W: phi follows the arm's plane
    kFull,       // Orvane6RT
};

// @throw std::invalid_argument for a name that is no model's
OrientationKind orientationKindOf(const std::string& model);

class OrientationTrack {
public:
    OrientationTrack() = default;
    // From the orientation of `from` (u = 0) to that of `to` (u = 1).
    OrientationTrack(OrientationKind kind, const Pose& from, const Pose& to);

    // The pose to solve for at u with the tool point at p.
    Pose at(double u, const Vector3& p) const;
    // How far the tool turns along the track, radians.
    double angle() const { return angle_; }

private:
    OrientationKind kind_ = OrientationKind::kNone;
    Quaternion from_;
    Quaternion to_;
    // kArmPlane: the tool's inclination from the vertical, signed within the
    // arm's plane, and its turn about itself.
    double pitchFrom_ = 0.0;
    double pitchBy_ = 0.0;
    double turnFrom_ = 0.0;
    double turnBy_ = 0.0;
    double angle_ = 0.0;
};

}  // namespace jorvane::motion
