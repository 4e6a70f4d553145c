#pragma once

#include <cstdint>

namespace ZVK {

/// pi and 2 pi, as the models use them.
///@{
constexpr double kPi = 3.141592653589793;
constexpr double kTwoPi = 6.283185307179586;
///@}
/// pi / 180, as the configuration's degrees and the degree operations use it.
constexpr double kRadiansPerDegree = 0.017453292519943295;

/// 180 / pi, for the interfaces that speak degrees.
constexpr double kDegreesPerRadian = 57.29577951308232;

/// Degrees to radians and back, with the factors above.
///@{
constexpr double degreesToRadians(double degrees) { return degrees * kRadiansPerDegree; }
constexpr double radiansToDegrees(double radians) { return radians * kDegreesPerRadian; }
///@}

/// Geometry of one joint: the motors and the kinematics share it.
struct JointParameters {
    double angleOffset = 0.0;  ///< joint angle (rad) at encoderOffset
    double angleEnd = 0.0;     ///< angle at the other end of the range; may be below angleOffset
    std::int32_t encodersPerCycle = 0;   ///< counts per turn, not 0
    std::int32_t encoderOffset = 0;      ///< counts at angleOffset
    std::int32_t rotationDirection = 1;  ///< +1 or -1
};

/// The joint angle in radians at a count, as the motor converts it.
double encoderToAngle(std::int32_t encoder, const JointParameters& p);

/// Rounded to the nearest count, halves away from zero; saturates at the
/// int32 limits. @throw std::domain_error when the result is not finite.
std::int32_t angleToEncoder(double angle, const JointParameters& p);

}  // namespace ZVK
