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

// Turns the geometric angles 2 to 5 of a candidate into motor angles and
// checks joints 1 to 5 against their ranges. A candidate whose angles have no
// real value (an arc cosine or square root out of its domain) fails.
template <class Record>
bool convertAndCheckRanges(Record& s, const std::vector<JointParameters>& p) {
    if (!anglesAreFinite(s)) {
        return false;
    }
    s.angle2 = normalizeAngle(s.angle2 + kPi / 2);
    s.angle3 = normalizeAngle(s.angle3 + kPi);
    s.angle4 = normalizeAngle(kPi - s.angle4);
    s.angle5 = normalizeAngle(s.angle5);
    if (p[0].angleEnd < s.angle1) {
        s.angle1 -= kTwoPi;
    }
    if (s.angle2 > kPi) {
        s.angle2 -= kTwoPi;
    }
    if (p[4].angleOffset > s.angle5) {
        s.angle5 += kTwoPi;
    }

    if (s.angle1 + kRangeStartSlack < p[0].angleOffset || p[0].angleEnd < s.angle1) {
        return false;
    }
    // Joint 2's range runs down from angleOffset to angleEnd.
    if (s.angle2 - kRangeStartSlack > p[1].angleOffset || p[1].angleEnd > s.angle2) {
        return false;
    }
    const double rest[3] = {s.angle3, s.angle4, s.angle5};
    for (int k = 0; k < 3; ++k) {
        if (p[2 + k].angleOffset > rest[k] || p[2 + k].angleEnd < rest[k]) {
            return false;
        }
    }
    return true;
}

template <class Record>
std::vector<std::int32_t> encoderTargets(const Record& s, const std::vector<JointParameters>& p) {
    return {angleToEncoder(s.angle1, p[0]), angleToEncoder(s.angle2, p[1]),
            angleToEncoder(s.angle3, p[2]), angleToEncoder(s.angle4, p[3]),
            angleToEncoder(s.angle5, p[4])};
}

}  // namespace ZVK
