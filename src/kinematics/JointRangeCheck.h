#pragma once

#include <cmath>
#include <cstdint>
#include <vector>

#include "jorvane/kinematics/JointParameters.h"
#include "jorvane/kinematics/KinematicsFunctions.h"

namespace ZVK {

// Slack below joint 1's and above joint 2's start of range.
constexpr double kRangeStartSlack = 0.0087;

template <class Record>
bool anglesAreFinite(const Record& s) {
    return std::isfinite(s.angle1) && std::isfinite(s.angle2) && std::isfinite(s.angle3) &&
           std::isfinite(s.angle4) && std::isfinite(s.angle5);
}

// A computed angle may lie this far past pi by rounding alone.
constexpr double kAngleRoundingSlop = 1e-9;

inline bool withinRange(double angle, const JointParameters& p) {
    return !(p.angleOffset > angle || p.angleEnd < angle);
}

// Joint 2's range runs down from angleOffset to angleEnd.
inline bool shoulderWithinRange(double angle, const JointParameters& p) {
    return !(angle - kRangeStartSlack > p.angleOffset || p.angleEnd > angle);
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

// Turns the geometric angles 2 to 5 of a candidate into motor angles and
// checks joints 1 to 5 against their ranges. A candidate whose angles have no
// real value (an arc cosine or square root out of its domain) fails.
template <class Record>
bool convertAndCheckRanges(Record& s, const std::vector<JointParameters>& p) {
    if (!anglesAreFinite(s)) {
        return false;
    }
    s.angle2 = shoulderAngle(normalizeAngle(s.angle2 + kPi / 2), p[1]);
    s.angle3 = normalizeAngle(s.angle3 + kPi);
    s.angle4 = normalizeAngle(kPi - s.angle4);
    s.angle5 = normalizeAngle(s.angle5);
    if (p[0].angleEnd < s.angle1) {
        s.angle1 -= kTwoPi;
    }
    if (p[4].angleOffset > s.angle5) {
        s.angle5 += kTwoPi;
    }
    shiftIntoRange(s.angle3, p[2]);
    shiftIntoRange(s.angle4, p[3]);
    shiftIntoRange(s.angle5, p[4]);

    if (s.angle1 + kRangeStartSlack < p[0].angleOffset || p[0].angleEnd < s.angle1) {
        return false;
    }
    return shoulderWithinRange(s.angle2, p[1]) && withinRange(s.angle3, p[2]) &&
           withinRange(s.angle4, p[3]) && withinRange(s.angle5, p[4]);
}

template <class Record>
std::vector<std::int32_t> encoderTargets(const Record& s, const std::vector<JointParameters>& p) {
    return {angleToEncoder(s.angle1, p[0]), angleToEncoder(s.angle2, p[1]),
            angleToEncoder(s.angle3, p[2]), angleToEncoder(s.angle4, p[3]),
            angleToEncoder(s.angle5, p[4])};
}

}  // namespace ZVK
