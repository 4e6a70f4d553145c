#pragma once

// The arm in its vertical plane, shared by the six-motor models: from a
// record's azimuth and wrist pitch to the wrist point, the elbow and the
// shoulder. Templates over the candidate record (JointAngleSet or
// JointAngleSet6).

#include <cmath>

#include "jorvane/kinematics/JointParameters.h"
#include "jorvane/kinematics/KinematicsFunctions.h"

namespace ZVK {

struct Point3 {
    double x;
    double y;
    double z;
};

// Shoulder to elbow, elbow to wrist, and the wrist segment up to the point
// the arm is solved for.
struct PlanarArm {
    double l0;
    double l1;
    double l2;
};

namespace armplane {

constexpr double kPositionTolerance = 0.001;  // squared distance

// p: the point at the end of the wrist segment.
template <class Record>
void setWristPoint(Record& s, const Point3& p, const PlanarArm& arm) {
    s.wristRadial = std::cos(s.angle1) * p.x + std::sin(s.angle1) * p.y - arm.l2 * std::sin(s.wristPitch);
    s.wristHeight = p.z - arm.l2 * std::cos(s.wristPitch);
    s.elbowCosine = clampUnitRounding(-(s.wristRadial * s.wristRadial + s.wristHeight * s.wristHeight -
                                        arm.l0 * arm.l0 - arm.l1 * arm.l1) /
                                      (2 * arm.l0 * arm.l1));
}

template <class Record>
void bend(Record& s, const Point3& p, const PlanarArm& arm) {
    const double b = s.wristRadial == 0 ? kPi / 2 : std::atan(s.wristHeight / s.wristRadial);
    const double c = std::cos(s.angle3) * arm.l1 + arm.l0;
    const double g = c == 0 ? kPi / 2 : std::atan(std::sin(s.angle3) * arm.l1 / c);
    s.angle2 = -kPi / 2 - (g + b);
    s.angle4 = s.wristPitch - s.angle2 - s.angle3;

    const double reach = arm.l0 * std::sin(s.angle2) + arm.l1 * std::sin(s.angle2 + s.angle3) +
                         arm.l2 * std::sin(s.wristPitch);
    const double dx = p.x - std::cos(s.angle1) * reach;
    const double dy = p.y - std::sin(s.angle1) * reach;
    const double dz = p.z - (arm.l0 * std::cos(s.angle2) + arm.l1 * std::cos(s.angle2 + s.angle3) +
                             arm.l2 * std::cos(s.wristPitch));
    if (!(dx * dx + dy * dy + dz * dz < kPositionTolerance)) {
        // atan chose the other branch: the arm points the other way.
        s.angle2 += kPi;
        s.angle4 = s.wristPitch - s.angle2 - s.angle3;
    }
}

// Elbow down for the record and up for its copy, each followed by its bend
// and the caller's step after the bend.
template <class Record, class AfterBend>
void solveElbowPair(Record& s, Record& partner, const Point3& p, const PlanarArm& arm,
                    AfterBend& afterBend) {
    partner = s;
    s.angle3 = std::acos(s.elbowCosine) - kPi;
    bend(s, p, arm);
    afterBend(s);
    partner.angle3 = kPi - std::acos(partner.elbowCosine);
    bend(partner, p, arm);
    afterBend(partner);
}

}  // namespace armplane

}  // namespace ZVK
