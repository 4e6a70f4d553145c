#pragma once

// The conversions the inverse kinematics runs for every candidate, inline,
// with floor and ceil done without a library call. Each gives exactly what
// the plain formula with std::floor and std::ceil gives, bit for bit; the
// public functions are these.

#include <cmath>
#include <cstdint>
#include <limits>

#include "jorvane/kinematics/JointParameters.h"

namespace ZVK {

namespace exact {

// From 2^52 on every double is an integer.
constexpr double kAllIntegers = 4503599627370496.0;

inline double floor(double v) {
    if (!(std::fabs(v) < kAllIntegers)) {
        return std::floor(v);  // an integer already, an infinity or a NaN
    }
    double t = static_cast<double>(static_cast<std::int64_t>(v));
    if (t > v) {
        t -= 1.0;
    }
    return t == 0.0 ? std::copysign(0.0, v) : t;
}

inline double ceil(double v) {
    if (!(std::fabs(v) < kAllIntegers)) {
        return std::ceil(v);
    }
    double t = static_cast<double>(static_cast<std::int64_t>(v));
    if (t < v) {
        t += 1.0;
    }
    return t == 0.0 ? std::copysign(0.0, v) : t;
}

}  // namespace exact

// Far more than the rounding of any chain of a few operations near 1, far
// less than any geometric difference that matters.
constexpr double kUnitRoundingSlop = 1e-9;

// As clampUnitRounding, inline for the solves.
inline double unitRounded(double v) {
    if (v > 1.0 && v <= 1.0 + kUnitRoundingSlop) {
        return 1.0;
    }
    if (v < -1.0 && v >= -1.0 - kUnitRoundingSlop) {
        return -1.0;
    }
    return v;
}

inline double normalizedAngle(double v) {
    // Within a turn either side of 0 the quotient's floor is known, and the
    // division can go: the same result, bit for bit. 6.28 stays clear of the
    // quotients that round up to a whole turn; below the smallest normal
    // number a negative quotient rounds to -0, and the formula keeps v.
    constexpr double kSurelyWithinATurn = 6.28;
    if (v > 0 && v < kSurelyWithinATurn) {
        return v;
    }
    if (v < -std::numeric_limits<double>::min() && v >= -kSurelyWithinATurn) {
        return v + kTwoPi;
    }
    return v - kTwoPi * exact::floor(v / kTwoPi);
}

// Out of line, so that the solves keep the conversion inline.
[[noreturn]] void throwNoFiniteEncoder();

inline std::int32_t encoderOfAngle(double angle, const JointParameters& p) {
    const double v = (p.angleOffset - angle) * p.encodersPerCycle * p.rotationDirection / kTwoPi +
                     p.encoderOffset;
    if (!std::isfinite(v)) {
        // Converting a NaN or an infinity to an integer is undefined; such a
        // target must never reach a motor.
        throwNoFiniteEncoder();
    }
    const double rounded = v >= 0 ? exact::floor(v + 0.5) : exact::ceil(v - 0.5);
    // Saturated rather than wrapped, so that the motor's range check refuses it.
    constexpr double kMin = std::numeric_limits<std::int32_t>::min();
    constexpr double kMax = std::numeric_limits<std::int32_t>::max();
    if (rounded <= kMin) {
        return std::numeric_limits<std::int32_t>::min();
    }
    if (rounded >= kMax) {
        return std::numeric_limits<std::int32_t>::max();
    }
    return static_cast<std::int32_t>(rounded);
}

}  // namespace ZVK
