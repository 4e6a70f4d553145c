#pragma once

// The six-motor models' motor angles from their geometric ones, joint by
// joint, each with its range check. Every check fails for a NaN, so an angle
// without a real value (an arc cosine or square root out of its domain)
// fails its joint.

#include <cmath>
#include <cstddef>
#include <cstdint>

#include "jorvane/kinematics/JointParameters.h"
#include "kinematics/FastConversions.h"

namespace ZVK {

// Slack below joint 1's and above joint 2's start of range.
constexpr double kRangeStartSlack = 0.0087;
// A computed angle may lie this far past pi by rounding alone.
constexpr double kAngleRoundingSlop = 1e-9;

inline bool withinRange(double angle, const JointParameters& p) {
    return angle >= p.angleOffset && angle <= p.angleEnd;
}

// Joint 2's range runs down from angleOffset to angleEnd.
inline bool shoulderWithinRange(double angle, const JointParameters& p) {
    return angle - kRangeStartSlack <= p.angleOffset && angle >= p.angleEnd;
}

// The trigonometry gives an angle of one turn, and a joint whose range
// starts below 0 or ends beyond 2 pi may need it a turn away. Only an angle
// that fails is moved, so one that passes as it is stays as it is.
inline void shiftIntoRange(double& angle, const JointParameters& p) {
    if (withinRange(angle, p)) {
        return;
    }
    if (withinRange(angle + kTwoPi, p)) {
        angle += kTwoPi;
    } else if (withinRange(angle - kTwoPi, p)) {
        angle -= kTwoPi;
    }
}

// Joint 1: the azimuth, a turn down when beyond the range's end.
inline bool baseJointInRange(double& angle, const JointParameters& p) {
    if (p.angleEnd < angle) {
        angle -= kTwoPi;
    }
    return angle + kRangeStartSlack >= p.angleOffset && angle <= p.angleEnd;
}

// Joint 2 is taken into (-pi, pi]; pi plus a rounding step is pi (the upper
// segment level), not -pi, unless -pi is what the range holds.
inline double shoulderAngle(double normalized, const JointParameters& p) {
    if (!(normalized > kPi)) {
        return normalized;
    }
    const double wrapped = normalized - kTwoPi;
    if (normalized <= kPi + kAngleRoundingSlop && !shoulderWithinRange(wrapped, p)) {
        return kPi;
    }
    return wrapped;
}

// geometric: the inclination of the upper segment from the vertical.
inline bool shoulderJointInRange(double geometric, const JointParameters& p, double& motor) {
    motor = shoulderAngle(normalizedAngle(geometric + kPi / 2), p);
    return shoulderWithinRange(motor, p);
}

// geometric: the bend at the elbow.
inline bool elbowJointInRange(double geometric, const JointParameters& p, double& motor) {
    motor = normalizedAngle(geometric + kPi);
    shiftIntoRange(motor, p);
    return withinRange(motor, p);
}

// geometric: the bend at the wrist.
inline bool wristJointInRange(double geometric, const JointParameters& p, double& motor) {
    motor = normalizedAngle(kPi - geometric);
    shiftIntoRange(motor, p);
    return withinRange(motor, p);
}

// The turn about the wrist segment, already a motor angle up to the turn.
inline bool turnJointInRange(double angle, const JointParameters& p, double& motor) {
    motor = normalizedAngle(angle);
    if (p.angleOffset > motor) {
        motor += kTwoPi;
    }
    shiftIntoRange(motor, p);
    return withinRange(motor, p);
}

// The tool's own turn, reversed.
inline bool toolTurnJointInRange(double angle, const JointParameters& p, double& motor) {
    motor = -angle;
    if (p.angleOffset > motor) {
        motor += kTwoPi;
    } else if (p.angleEnd < motor) {
        motor -= kTwoPi;
    }
    shiftIntoRange(motor, p);
    return withinRange(motor, p);
}

}  // namespace ZVK
