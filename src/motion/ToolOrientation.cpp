#include "motion/ToolOrientation.h"

#include <cmath>
#include <stdexcept>

#include "jorvane/kinematics/JointParameters.h"
#include "jorvane/kinematics/KinematicsFunctions.h"

namespace jorvane::motion {

namespace {

using ZVK::kPi;
using ZVK::kTwoPi;

// The straight wrist's arm's plane, as its inverse kinematics derives the
// tool direction's azimuth from the tool point: phi for a positive tilt.
double armPlanePhi(double x, double y) { return ZVK::polarAngle(x, y) + kPi / 2; }

struct PlaneAngles {
    double pitch;
    double turn;
};

// The pose as the straight wrist reads it: theta and psi, phi telling only
// which side of the base axis the tool tilts to. Half a turn from the
// plane's phi, (phi + pi, theta, psi) is the pitch -theta in the plane with
// the turn psi - pi. Upright, phi says nothing and the turn is psi.
PlaneAngles planeAnglesOf(const Pose& pose) {
    const bool otherSide =
        std::sin(pose.theta) > 0 && std::cos(pose.phi - armPlanePhi(pose.x, pose.y)) < 0;
    if (otherSide) {
        return {-pose.theta, pose.psi - kPi};
    }
    return {pose.theta, pose.psi};
}

double shortestTurn(double from, double to) { return std::remainder(to - from, kTwoPi); }

}  // namespace

OrientationKind orientationKindOf(const std::string& model) {
    if (model == "Orvane5W") {
        return OrientationKind::kNone;
    }
    if (model == "Orvane6RG") {
        return OrientationKind::kDirection;
    }
    if (model == "Orvane6W") {
        return OrientationKind::kArmPlane;
    }
    if (model == "Orvane6RT") {
        return OrientationKind::kFull;
    }
    throw std::invalid_argument("no kinematics model is named '" + model + "'");
}

OrientationTrack::OrientationTrack(OrientationKind kind, const Pose& from, const Pose& to)
    : kind_(kind) {
    switch (kind) {
        case OrientationKind::kNone:
            break;
        case OrientationKind::kDirection: {
            // The tool's own turn is not the model's to give: the last segment
            // swings the short way, without turning about itself.
            from_ = quaternionOf(rotationOf(from));
            const Vector3 a = rotationOf(from).zAxis();
            const Vector3 b = rotationOf(to).zAxis();
            to_ = rotationBetween(a, b) * from_;
            angle_ = angleBetween(from_, to_);
            break;
        }
        case OrientationKind::kArmPlane: {
            const PlaneAngles a = planeAnglesOf(from);
            const PlaneAngles b = planeAnglesOf(to);
            // Both the short way round: the tool pointing down tilts through
            // straight down, not through straight up.
            pitchFrom_ = a.pitch;
            pitchBy_ = shortestTurn(a.pitch, b.pitch);
            turnFrom_ = a.turn;
            turnBy_ = shortestTurn(a.turn, b.turn);
            angle_ = std::hypot(pitchBy_, turnBy_);
            break;
        }
        case OrientationKind::kFull:
            from_ = quaternionOf(rotationOf(from));
            to_ = nearerSign(from_, quaternionOf(rotationOf(to)));
            angle_ = angleBetween(from_, to_);
            break;
    }
}

Pose OrientationTrack::at(double u, const Vector3& p) const {
    switch (kind_) {
        case OrientationKind::kNone:
            return {p.x, p.y, p.z, 0.0, 0.0, 0.0};
        case OrientationKind::kArmPlane: {
            const double pitch = std::remainder(pitchFrom_ + u * pitchBy_, kTwoPi);
            const double turn = turnFrom_ + u * turnBy_;
            const double phi = armPlanePhi(p.x, p.y);
            // The same rotation as Rz(phi) Rx(pitch) Rz(turn), theta in [0, pi].
            if (pitch >= 0) {
                return {p.x, p.y, p.z, phi, pitch, turn};
            }
            return {p.x, p.y, p.z, phi + kPi, -pitch, turn + kPi};
        }
        case OrientationKind::kDirection:
        case OrientationKind::kFull:
            break;
    }
    return poseOf(p, rotationOf(slerp(from_, to_, u)));
}

}  // namespace jorvane::motion
