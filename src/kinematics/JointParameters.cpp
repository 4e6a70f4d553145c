#include "jorvane/kinematics/JointParameters.h"

#include <cmath>
#include <limits>
#include <stdexcept>

namespace ZVK {

double encoderToAngle(std::int32_t encoder, const JointParameters& p) {
    return p.angleOffset - (static_cast<double>(encoder) - p.encoderOffset) * kTwoPi /
                               (static_cast<double>(p.encodersPerCycle) * p.rotationDirection);
}

std::int32_t angleToEncoder(double angle, const JointParameters& p) {
    const double v = (p.angleOffset - angle) * p.encodersPerCycle * p.rotationDirection / kTwoPi +
                     p.encoderOffset;
    if (!std::isfinite(v)) {
        // Converting a NaN or an infinity to an integer is undefined; such a
        // target must never reach a motor.
        throw std::domain_error("angleToEncoder: angle gives no finite encoder position");
    }
    const double rounded = v >= 0 ? std::floor(v + 0.5) : std::ceil(v - 0.5);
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
