#pragma once

// Reference arms for the kinematics tests and benchmarks: plausible geometry
// (lengths in mm) and joint ranges that fit 16-bit encoder positions.

#include <cstdint>
#include <random>
#include <utility>
#include <vector>

#include "jorvane/kinematics/JointParameters.h"

namespace refarm {

inline ZVK::JointParameters joint(double angleOffset, double angleRange,
                                  std::int32_t encodersPerCycle, std::int32_t encoderOffset,
                                  std::int32_t rotationDirection) {
    ZVK::JointParameters p;
    p.angleOffset = angleOffset;
    p.angleEnd = angleOffset + angleRange;
    p.encodersPerCycle = encodersPerCycle;
    p.encoderOffset = encoderOffset;
    p.rotationDirection = rotationDirection;
    return p;
}

struct ReferenceArm {
    std::vector<double> segments;
    std::vector<ZVK::JointParameters> joints;
    // Motor angles the random configurations are drawn from, a little inside
    // the joint ranges.
    std::vector<std::pair<double, double>> sampleRanges;
};

inline ReferenceArm fiveMotorArm() {
    ReferenceArm arm;
    arm.segments = {190.0, 139.0, 40.0};
    arm.joints = {joint(-2.9, 5.8, 20000, -9000, -1), joint(-0.3, 3.0, 20000, 4000, 1),
                  joint(0.3, 2.84, 20000, -4000, -1), joint(0.6, 5.1, 15000, 6000, 1),
                  joint(-0.1, 6.0, 12000, 5000, 1)};
    // Joint 2 is drawn separately: the elevation of the tool line must stay
    // in front of the base.
    arm.sampleRanges = {{-2.8, 2.8}, {-0.2, 2.6}, {0.5, 3.0}, {0.7, 5.6}, {0.1, 5.8}};
    return arm;
}

// The same with the elbow-to-tool line longer than the upper arm, as in the
// sample configuration: near the shoulder, the angle there exceeds pi/2.
inline ReferenceArm fiveMotorLongForearmArm() {
    ReferenceArm arm = fiveMotorArm();
    arm.segments = {190.0, 139.0, 185.0};
    return arm;
}

// Shared by the three six-motor models; joint 2 runs down from angleOffset.
inline ReferenceArm sixMotorArm() {
    ReferenceArm arm;
    arm.segments = {190.0, 139.0, 147.0, 66.0};
    arm.joints = {joint(-2.9, 5.8, 20000, -9000, -1), joint(3.14, -2.79, 20000, -4000, 1),
                  joint(0.6, 5.1, 20000, -8000, -1),  joint(0.6, 5.1, 15000, 6000, 1),
                  joint(-0.1, 6.0, 12000, 5000, 1),   joint(-2.9, 5.8, 12000, -5000, -1)};
    arm.sampleRanges = {{-2.8, 2.8}, {0.45, 3.05}, {0.7, 5.6},
                        {0.7, 5.6},  {0.05, 5.85}, {-2.8, 2.8}};
    return arm;
}

inline std::vector<std::int32_t> encodersOf(const std::vector<double>& angles,
                                            const std::vector<ZVK::JointParameters>& joints) {
    std::vector<std::int32_t> encoders;
    for (std::size_t i = 0; i < angles.size(); ++i) {
        encoders.push_back(ZVK::angleToEncoder(angles[i], joints[i]));
    }
    return encoders;
}

inline std::vector<double> anglesOf(const std::vector<std::int32_t>& encoders,
                                    const std::vector<ZVK::JointParameters>& joints) {
    std::vector<double> angles;
    for (std::size_t i = 0; i < encoders.size(); ++i) {
        angles.push_back(ZVK::encoderToAngle(encoders[i], joints[i]));
    }
    return angles;
}

inline std::vector<double> randomAngles(const ReferenceArm& arm, std::mt19937& rng) {
    std::vector<double> angles;
    for (const auto& range : arm.sampleRanges) {
        angles.push_back(std::uniform_real_distribution<double>(range.first, range.second)(rng));
    }
    return angles;
}

}  // namespace refarm
