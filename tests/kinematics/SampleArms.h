#pragma once

// The arms of the sample configuration files, read as the arm object reads
// them, and arms whose joint ranges start below 0.

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <string>
#include <utility>
#include <vector>

#include "jorvane/config/ConfigFile.h"
#include "jorvane/kinematics/JointParameters.h"
#include "kinematics/ReferenceArms.h"

namespace refarm {

// Motor angles drawn this far inside each range.
constexpr double kSampleMargin = 0.01;

// Where random motor angles are drawn from: inside the range, and within one
// turn for a joint whose range is wider, since the inverse kinematics gives
// one angle of the turn (and the nearest solution might then be another).
inline std::pair<double, double> drawRange(const ZVK::JointParameters& p) {
    double low = std::min(p.angleOffset, p.angleEnd) + kSampleMargin;
    double high = std::max(p.angleOffset, p.angleEnd) - kSampleMargin;
    const double excess = (high - low) - (ZVK::kTwoPi - 2 * kSampleMargin);
    if (excess > 0) {
        low += excess / 2;
        high -= excess / 2;
    }
    return {low, high};
}

inline void setDrawRanges(ReferenceArm& arm) {
    arm.sampleRanges.clear();
    for (const ZVK::JointParameters& p : arm.joints) {
        arm.sampleRanges.push_back(drawRange(p));
    }
}

// fileName below the sample configuration folder, e.g. "orvane6W.cfg".
inline ReferenceArm sampleConfigArm(const std::string& fileName) {
    ConfigFile file(std::string(JORVANE_SAMPLE_CONFIG_DIR) + "/" + fileName);
    const MotorGroup motors = file.readMotorGroup();
    const EffectorDescription e = file.readEffector();
    ReferenceArm arm;
    arm.segments = {e.segment1, e.segment2, e.segment3, e.segment4};
    arm.segments.resize(static_cast<std::size_t>(motors.count - 2));
    for (int i = 0; i < motors.count; ++i) {
        const MotorInit init = file.readMotorInit(i);
        arm.joints.push_back(joint(init.angleOffset * kRadiansPerDegree,
                                   init.angleRange * kRadiansPerDegree, init.encodersPerCycle,
                                   init.encoderOffset, init.rotationDirection));
    }
    setDrawRanges(arm);
    return arm;
}

// The sample six-motor arm with joints 3, 4, 5 and 6 starting below 0
// (joint 5 from -90 to 210 degrees, as such arms are built).
inline ReferenceArm negativeRangeArm(const std::string& fileName) {
    ReferenceArm arm = sampleConfigArm(fileName);
    constexpr double kDegree = kRadiansPerDegree;
    const double starts[4] = {-30.0, -60.0, -90.0, -250.0};
    const double ranges[4] = {300.0, 320.0, 300.0, 300.0};
    for (int k = 0; k < 4; ++k) {
        ZVK::JointParameters& p = arm.joints[static_cast<std::size_t>(2 + k)];
        p = joint(starts[k] * kDegree, ranges[k] * kDegree, p.encodersPerCycle, p.encoderOffset,
                  p.rotationDirection);
    }
    setDrawRanges(arm);
    return arm;
}

}  // namespace refarm
