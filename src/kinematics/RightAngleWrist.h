#pragma once

// The steps the two six-motor models with a right-angled last segment share:
// forward geometry, tool offset, wrist solution and the eight candidates.
// Templates over the candidate record, which is JointAngleSet or, with the
// tool's own turn, JointAngleSet6.

#include <array>
#include <cmath>
#include <cstdint>
#include <vector>

#include "jorvane/kinematics/JointParameters.h"
#include "jorvane/kinematics/KinematicsFunctions.h"
#include "kinematics/ArmPlaneSteps.h"

namespace ZVK {

struct RightAngleGeometry {
    double l0;  // shoulder to elbow
    double l1;  // elbow to wrist
    double l2;  // wrist to flange, along the wrist segment
    double l3;  // flange to tool point, at a right angle to the wrist segment
};

inline RightAngleGeometry rightAngleGeometry(const std::vector<double>& segmentLengths) {
    return {segmentLengths[0], segmentLengths[1], segmentLengths[2], segmentLengths[3]};
}

// Unit direction of the last segment for azimuth a, wrist inclination w and
// turn t about the wrist segment.
inline Point3 lastSegmentDirection(double a, double w, double t) {
    return {-std::cos(a) * std::cos(w) * std::cos(t) - std::sin(a) * std::sin(t),
            std::cos(a) * std::sin(t) - std::sin(a) * std::cos(w) * std::cos(t),
            std::sin(w) * std::cos(t)};
}

// What both forward kinematics compute before they derive phi and psi.
struct RightAngleArmState {
    double m[6];  // motor angles
    double q1;
    double u4;    // inclination of the wrist segment
    Point3 d;     // direction of the last segment
    Point3 tool;
    double theta;
};

inline RightAngleArmState rightAngleArmState(const std::vector<std::int32_t>& encoders,
                                             const std::vector<JointParameters>& p,
                                             const RightAngleGeometry& g) {
    RightAngleArmState s{};
    for (int i = 0; i < 6; ++i) {
        s.m[i] = encoderToAngle(encoders[i], p[i]);
    }
    s.q1 = s.m[0];
    const double u2 = s.m[1] - kPi / 2;
    const double u3 = u2 + (s.m[2] - kPi);
    s.u4 = u3 + (kPi - s.m[3]);
    s.d = lastSegmentDirection(s.q1, s.u4, s.m[4]);
    const double reach = g.l0 * std::sin(u2) + g.l1 * std::sin(u3) + g.l2 * std::sin(s.u4);
    s.tool = {std::cos(s.q1) * reach + g.l3 * s.d.x, std::sin(s.q1) * reach + g.l3 * s.d.y,
              g.l0 * std::cos(u2) + g.l1 * std::cos(u3) + g.l2 * std::cos(s.u4) + g.l3 * s.d.z};
    s.theta = std::acos(clampUnitRounding(s.d.z));
    return s;
}

// v: the last segment as the target's phi and theta ask for it; f: the
// flange point where it starts.
struct ToolOffset {
    Point3 v;
    Point3 f;
};

inline ToolOffset toolOffset(double x, double y, double z, double phi, double theta, double l3) {
    const Point3 v{l3 * std::sin(phi) * std::sin(theta), -l3 * std::cos(phi) * std::sin(theta),
                   l3 * std::cos(theta)};
    return {v, {x - v.x, y - v.y, z - v.z}};
}

namespace rightangle {

constexpr double kOffsetTolerance = 0.001;  // squared distance
// v is exactly l3 long, so l3^2 - v_x^2 - v_z^2 = v_y^2 >= 0; a negative value
// of this relative size is rounding.
constexpr double kSquareRoundingSlop = 1e-9;

inline bool offsetTestPasses(const Point3& v, double l3, double a1, double w, double t) {
    const Point3 d = lastSegmentDirection(a1, w, t);
    const double dx = v.x - l3 * d.x;
    const double dy = v.y - l3 * d.y;
    const double dz = v.z - l3 * d.z;
    return dx * dx + dy * dy + dz * dz < kOffsetTolerance;
}

inline double pitchFromRoot(double root) { return root == 0 ? -kPi / 2 : -std::atan(1 / root); }

inline double turnFromPitch(double vz, double pitch, double l3) {
    return std::acos(clampUnitRounding(vz / (std::sin(pitch) * l3)));
}

// Sets wristPitch and angle5 for the record's angle1.
template <class Record>
void solveWrist(Record& s, const Point3& v, double l3) {
    const double a1 = s.angle1;
    double inner = -(v.x * v.x - l3 * l3 + v.z * v.z);
    if (inner < 0 && inner >= -kSquareRoundingSlop * l3 * l3) {
        inner = 0;
    }
    const double k = std::sqrt(inner * v.z * v.z * std::sin(a1) * std::sin(a1));

    if (v.z == 0) {
        s.wristPitch = 0;
        s.angle5 = a1 - polarAngle(-v.x, -v.y);
    } else {
        s.wristPitch = pitchFromRoot((std::cos(a1) * v.x * v.z - k) / (v.z * v.z));
        s.angle5 = turnFromPitch(v.z, s.wristPitch, l3);
    }
    if (offsetTestPasses(v, l3, a1, s.wristPitch, s.angle5)) {
        return;
    }
    s.angle5 = -s.angle5;
    if (offsetTestPasses(v, l3, a1, s.wristPitch, s.angle5)) {
        return;
    }

    if (v.z == 0) {
        s.wristPitch = -kPi;
        s.angle5 = polarAngle(v.x, v.y) - a1;
    } else {
        s.wristPitch = pitchFromRoot((std::cos(a1) * v.x * v.z + k) / (v.z * v.z));
        s.angle5 = turnFromPitch(v.z, s.wristPitch, l3);
    }
    if (!offsetTestPasses(v, l3, a1, s.wristPitch, s.angle5)) {
        s.angle5 = -s.angle5;
    }
}

}  // namespace rightangle

// The eight candidate records: two base directions, each with its wrist
// solution and the flipped wrist, each with both elbow configurations.
template <class Record, class AfterBend>
std::array<Record, 8> rightAngleCandidates(const ToolOffset& offset, const RightAngleGeometry& g,
                                           const JointParameters& p1, AfterBend afterBend) {
    const PlanarArm plane{g.l0, g.l1, g.l2};
    std::array<Record, 8> s{};
    s[0].angle1 = polarAngle(offset.f.x, offset.f.y);
    s[4].angle1 = s[0].angle1 + kPi;
    for (std::size_t i : {0u, 4u}) {
        if (p1.angleEnd < s[i].angle1) {
            s[i].angle1 -= kTwoPi;
        }
        if (p1.angleOffset > s[i].angle1) {
            s[i].angle1 += kTwoPi;
        }
    }
    for (std::size_t i : {0u, 4u}) {
        Record& base = s[i];
        rightangle::solveWrist(base, offset.v, g.l3);
        armplane::setWristPoint(base, offset.f, plane);
        armplane::solveElbowPair(base, s[i + 1], offset.f, plane, afterBend);

        Record& flipped = s[i + 2];
        flipped.angle1 = base.angle1;
        flipped.wristPitch = base.wristPitch - kPi;
        flipped.angle5 = kPi - base.angle5;
        armplane::setWristPoint(flipped, offset.f, plane);
        armplane::solveElbowPair(flipped, s[i + 3], offset.f, plane, afterBend);
    }
    return s;
}

}  // namespace ZVK
