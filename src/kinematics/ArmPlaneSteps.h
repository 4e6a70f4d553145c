#pragma once

// The arm in its vertical plane, shared by the six-motor models: from a wrist
// record's azimuth and wrist pitch to the wrist point, the elbow and the
// shoulder, both elbows at once.

#include <cmath>
#include <vector>

#include "jorvane/kinematics/JointParameters.h"
#include "jorvane/kinematics/KinematicsFunctions.h"
#include "kinematics/FastConversions.h"
#include "kinematics/JointRangeCheck.h"

namespace ZVK {

struct Point3 {
    double x;
    double y;
    double z;
};

// An angle with its sine and cosine, computed once for every use.
struct Turn {
    double angle;
    double sin;
    double cos;
};

inline Turn turnOf(double angle) { return {angle, std::sin(angle), std::cos(angle)}; }

// Shoulder to elbow, elbow to wrist, and the wrist segment up to the point
// the arm is solved for.
struct PlanarArm {
    PlanarArm(double shoulderToElbow, double elbowToWrist, double wristSegment)
        : l0(shoulderToElbow),
          l1(elbowToWrist),
          l2(wristSegment),
          l0Squared(l0 * l0),
          l1Squared(l1 * l1),
          twoL0L1(2 * l0 * l1) {}

    double l0;
    double l1;
    double l2;
    double l0Squared;
    double l1Squared;
    double twoL0L1;
};

// The wrist point in the arm's plane, and the cosine of the elbow's interior
// angle it asks for.
struct WristPoint {
    double radial;
    double height;
    double elbowCosine;
};

namespace armplane {

constexpr double kPositionTolerance = 0.001;  // squared distance
// Below this squared distance of the wrist point from the shoulder, the arm
// turned half a turn about the shoulder lands near enough to pass the
// position test too, and the test itself decides.
constexpr double kBranchRuleLimit = 0.001;

// p: the point at the end of the wrist segment.
inline WristPoint wristPoint(const Turn& base, const Turn& pitch, const Point3& p,
                             const PlanarArm& arm) {
    WristPoint w;
    w.radial = base.cos * p.x + base.sin * p.y - arm.l2 * pitch.sin;
    w.height = p.z - arm.l2 * pitch.cos;
    w.elbowCosine = unitRounded(
        -(w.radial * w.radial + w.height * w.height - arm.l0Squared - arm.l1Squared) / arm.twoL0L1);
    return w;
}

// Whether the arm as the shoulder's atan branch puts it misses p: the test
// by forward kinematics of the arm's point.
inline bool missesByPosition(const Turn& base, const Turn& pitch, const Point3& p,
                             const PlanarArm& arm, double angle2, double angle3) {
    const double reach =
        arm.l0 * std::sin(angle2) + arm.l1 * std::sin(angle2 + angle3) + arm.l2 * pitch.sin;
    const double dx = p.x - base.cos * reach;
    const double dy = p.y - base.sin * reach;
    const double dz =
        p.z - (arm.l0 * std::cos(angle2) + arm.l1 * std::cos(angle2 + angle3) + arm.l2 * pitch.cos);
    return !(dx * dx + dy * dy + dz * dz < kPositionTolerance);
}

// The same decision from signs alone: atan(height / radial) and
// atan(lever sine / lever cosine) each lie half a turn from the true
// direction when their denominator is negative (or, at 0, their numerator),
// and the shoulder angle formed from them is right when exactly one does.
inline bool missesBySign(const WristPoint& w, double leverCos, double leverSin) {
    const bool wristFlipped = w.radial < 0 || (w.radial == 0 && w.height < 0);
    const bool leverFlipped = leverCos < 0 || (leverCos == 0 && leverSin < 0);
    return wristFlipped == leverFlipped;
}

// Both elbows for the wrist point w, the elbow bent one way (angle3 = acos -
// pi) and then the other (pi - acos), each turned into motor angles 2 to 4
// (m[1] to m[3]) and checked against joints 2 to 4 (p[1] to p[3]); accept(m,
// 0 or 1) for each that passes. w.elbowCosine must lie in [-1, 1].
template <class Accept>
void solveElbowPair(const Turn& base, const Turn& pitch, const Point3& target, const PlanarArm& arm,
                    const WristPoint& w, const std::vector<JointParameters>& p, double m[],
                    Accept accept) {
    const double interior = std::acos(w.elbowCosine);
    const double angle3[2] = {interior - kPi, kPi - interior};
    double elbow[2];
    const bool elbowInRange[2] = {elbowJointInRange(angle3[0], p[2], elbow[0]),
                                  elbowJointInRange(angle3[1], p[2], elbow[1])};
    if (!elbowInRange[0] && !elbowInRange[1]) {
        return;
    }
    // The second elbow is the first mirrored: its sine negated, its cosine kept.
    const double sin3 = std::sin(angle3[0]);
    const double leverCos = std::cos(angle3[0]) * arm.l1 + arm.l0;
    const double leverSin[2] = {sin3 * arm.l1, -(sin3 * arm.l1)};
    const double b = w.radial == 0 ? kPi / 2 : std::atan(w.height / w.radial);
    const double g0 = leverCos == 0 ? kPi / 2 : std::atan(leverSin[0] / leverCos);
    const double g[2] = {g0, leverCos == 0 ? kPi / 2 : -g0};
    const bool nearShoulder = w.radial * w.radial + w.height * w.height < kBranchRuleLimit;
    for (int k = 0; k < 2; ++k) {
        if (!elbowInRange[k]) {
            continue;
        }
        double angle2 = -kPi / 2 - (g[k] + b);
        const bool misses = nearShoulder
                                ? missesByPosition(base, pitch, target, arm, angle2, angle3[k])
                                : missesBySign(w, leverCos, leverSin[k]);
        if (misses) {
            angle2 += kPi;
        }
        const double angle4 = pitch.angle - angle2 - angle3[k];
        m[2] = elbow[k];
        if (shoulderJointInRange(angle2, p[1], m[1]) && wristJointInRange(angle4, p[3], m[3])) {
            accept(m, k);
        }
    }
}

}  // namespace armplane

}  // namespace ZVK
