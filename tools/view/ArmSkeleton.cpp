#include "view/ArmSkeleton.h"

#include <algorithm>
#include <cmath>
#include <stdexcept>
#include <string>

#include "jorvane/kinematics/KinematicsModels.h"
#include "jorvane/kinematics/NoKinematicsModelException.h"

namespace jorvane::view {

namespace {

using ZVK::kPi;

Point3 operator+(Point3 a, Point3 b) { return {a.x + b.x, a.y + b.y, a.z + b.z}; }
Point3 operator*(double s, Point3 a) { return {s * a.x, s * a.y, s * a.z}; }
double dot(Point3 a, Point3 b) { return a.x * b.x + a.y * b.y + a.z * b.z; }
Point3 cross(Point3 a, Point3 b) {
    return {a.y * b.z - a.z * b.y, a.z * b.x - a.x * b.z, a.x * b.y - a.y * b.x};
}

// v turned by angle about the unit axis k.
Point3 turned(Point3 v, Point3 k, double angle) {
    const double c = std::cos(angle);
    // Rodrigues' formula: the part of v along k stays and the rest turns, counterclockwise seen
    // from the tip of k. The x axis turned by pi/2 about z gives y.
    return c * v + std::sin(angle) * cross(k, v) + (dot(k, v) * (1.0 - c)) * k;
}

// Unit vector in the arm's vertical plane at azimuth q1, inclined u from the vertical.
Point3 inclined(double q1, double u) {
    return {std::sin(u) * std::cos(q1), std::sin(u) * std::sin(q1), std::cos(u)};
}

// Horizontal, across the arm's vertical plane.
Point3 acrossPlane(double q1) { return {-std::sin(q1), std::cos(q1), 0.0}; }

// The point "at" is the end of the last segment, so the order of the add() calls is the order of
// the arm. The direction must have unit length, or the segment comes out too long or too short.
struct Chain {
    ArmSkeleton skeleton;
    Point3 at;
    void add(Point3 direction, double length) {
        at = at + length * direction;
        skeleton.points.push_back(at);
    }
};

// Joints 2 and 3 bend a straight forearm; motor 4 turns the tool about it.
void fiveMotorArm(Chain& chain, const ArmGeometry& g, const std::vector<double>& m) {
    const double azimuth = m[0];
    // With elevation 0 and joint 3 at pi/2, the forearm angle is -pi/2: the upper arm lies flat
    // and the forearm points straight down.
    const double elevation = m[1];
    // Joint 3 is the interior angle at the elbow: pi stretches the arm.
    const double forearm = elevation + m[2] - kPi;
    // Measures from the horizontal, unlike inclined(): e = 0 lies flat and pi/2 points up.
    const auto horizontal = [&](double e) {
        return Point3{std::cos(e) * std::cos(azimuth), std::cos(e) * std::sin(azimuth),
                      std::sin(e)};
    };
    chain.add(horizontal(elevation), g.segments[0]);
    const Point3 along = horizontal(forearm);
    chain.add(along, g.segments[1]);
    chain.add(along, g.segments[2]);
    chain.skeleton.toolDirection = along;
    chain.skeleton.jawDirection = turned(acrossPlane(azimuth), along, m.size() > 3 ? m[3] : 0.0);
}

// Shoulder, elbow and wrist bend in the arm's plane; the angles are the
// inclinations from the vertical that the six-motor models use.
struct ArmPlane {
    double q1, u2, u3, u4;
};

// Appends the first two segments, which the straight and the right-angle wrist have in common. The
// caller adds the rest along u4, the wrist's inclination.
ArmPlane armPlane(Chain& chain, const ArmGeometry& g, const std::vector<double>& m) {
    ArmPlane p{m[0], m[1] - kPi / 2.0, 0.0, 0.0};
    // An angle of pi means straight on at both joints, but the signs differ: m[2] below pi lowers
    // the inclination, m[3] below pi raises it. With m[1] = pi/2 and the others at pi, all three
    // inclinations are 0 and the arm stands upright; changing m[3] to pi/2 lays the wrist flat.
    p.u3 = p.u2 + (m[2] - kPi);
    p.u4 = p.u3 + (kPi - m[3]);
    chain.add(inclined(p.q1, p.u2), g.segments[0]);
    chain.add(inclined(p.q1, p.u3), g.segments[1]);
    return p;
}

void straightWristArm(Chain& chain, const ArmGeometry& g, const std::vector<double>& m) {
    const ArmPlane p = armPlane(chain, g, m);
    const Point3 along = inclined(p.q1, p.u4);
    chain.add(along, g.segments[2]);
    // A segment of length 0 would only repeat the previous point.
    if (g.segments[3] != 0.0) {
        chain.add(along, g.segments[3]);
    }
    chain.skeleton.toolDirection = along;
    chain.skeleton.jawDirection = turned(acrossPlane(p.q1), along, -m[4]);
}

// The last segment stands at a right angle to the wrist, turned about it by motor 5.
void rightAngleWristArm(Chain& chain, const ArmGeometry& g, const std::vector<double>& m,
                        bool toolTurns) {
    const ArmPlane p = armPlane(chain, g, m);
    const Point3 wrist = inclined(p.q1, p.u4);
    chain.add(wrist, g.segments[2]);
    // The result is a unit vector square to the wrist. At t = 0 it lies in the arm's plane: an
    // upright wrist (w = 0) at azimuth 0 gives (-1, 0, 0). At t = pi/2 it equals acrossPlane(a),
    // whatever w is.
    const double a = p.q1;
    const double w = p.u4;
    const double t = m[4];
    const Point3 last{-std::cos(a) * std::cos(w) * std::cos(t) - std::sin(a) * std::sin(t),
                      std::cos(a) * std::sin(t) - std::sin(a) * std::cos(w) * std::cos(t),
                      std::sin(w) * std::cos(t)};
    chain.add(last, g.segments[3]);
    chain.skeleton.toolDirection = last;
    // Being square to the last segment, the wrist's direction can serve as the jaw direction as it
    // stands. m[5] is read only when toolTurns is set, for which motorsRead asks for six motors.
    chain.skeleton.jawDirection = toolTurns ? turned(wrist, last, -m[5]) : wrist;
}

// The joint angles each model's drawing takes.
int motorsRead(const std::string& modelName) {
    if (modelName == ZVK::kOrvane5W) {
        return 3;
    }
    if (modelName == ZVK::kOrvane6W || modelName == ZVK::kOrvane6RG) {
        return 5;
    }
    return modelName == ZVK::kOrvane6RT ? 6 : 0;
}

}  // namespace

ArmSkeleton armSkeleton(const ArmGeometry& geometry, const std::vector<std::int32_t>& counts) {
    Chain chain;
    // The models place the origin at the shoulder; the base stands below it.
    chain.skeleton.points.push_back({0.0, 0.0, -0.5 * geometry.segments[0]});
    chain.skeleton.points.push_back(chain.at);
    const int needed = motorsRead(geometry.modelName);
    const std::size_t known = std::min(counts.size(), geometry.joints.size());
    if (needed == 0 || known < static_cast<std::size_t>(needed)) {
        return chain.skeleton;
    }
    std::vector<double> m;
    for (std::size_t i = 0; i < known; ++i) {
        m.push_back(ZVK::encoderToAngle(counts[i], geometry.joints[i].parameters));
    }
    const std::string& name = geometry.modelName;
    if (name == ZVK::kOrvane5W) {
        fiveMotorArm(chain, geometry, m);
    } else if (name == ZVK::kOrvane6W) {
        straightWristArm(chain, geometry, m);
    } else {
        rightAngleWristArm(chain, geometry, m, name == ZVK::kOrvane6RT);
    }
    return chain.skeleton;
}

ToolPointModel::ToolPointModel(const ArmGeometry& geometry) : motors_(geometry.motorCount()) {
    try {
        model_ = makeKinematics(geometry);
    } catch (const ZVK::NoKinematicsModelException&) {
        throw std::invalid_argument("no kinematics model named '" + geometry.modelName + "'");
    }
}

ToolPointModel::~ToolPointModel() = default;

std::array<double, 3> ToolPointModel::toolPoint(const std::vector<std::int32_t>& counts) const {
    if (static_cast<int>(counts.size()) < motors_) {
        throw std::invalid_argument("tool point: " + std::to_string(counts.size()) +
                                    " positions for " + std::to_string(motors_) + " motors");
    }
    std::vector<double> pose;
    // Surplus counts are cut off here, so the model gets exactly one per motor; too few were
    // refused above.
    model_->forwardKinematics(pose,
                              std::vector<std::int32_t>(counts.begin(), counts.begin() + motors_));
    return {pose[0], pose[1], pose[2]};
}

}  // namespace jorvane::view
