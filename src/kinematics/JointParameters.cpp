/*
 * Converts linearly between a joint's encoder position and its angle in radians.
 */
#include "jorvane/kinematics/JointParameters.h"

#include <stdexcept>

#include "kinematics/FastConversions.h"

namespace ZVK {

double encoderToAngle(std::int32_t encoder, const JointParameters& p) {
    // At encoderOffset the angle is angleOffset; a further encodersPerCycle steps lower it by 2 pi
    // when rotationDirection is 1.
    return p.angleOffset - (static_cast<double>(encoder) - p.encoderOffset) * kTwoPi /
                               (static_cast<double>(p.encodersPerCycle) * p.rotationDirection);
}

void throwNoFiniteEncoder() {
    throw std::domain_error("angleToEncoder: angle gives no finite encoder position");
}

std::int32_t angleToEncoder(double angle, const JointParameters& p) {
    return encoderOfAngle(angle, p);
}

}  // namespace ZVK
