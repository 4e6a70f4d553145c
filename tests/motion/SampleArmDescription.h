#pragma once

// The arms of the sample configuration files as the planner takes them: the
// geometry as the arm object reads it, each motor's encoder range as the
// motor derives it, and joint limits given by the test.

#include <string>
#include <vector>

#include "jorvane/config/ConfigFile.h"
#include "jorvane/motion/ArmDescription.h"
#include "jorvane/robot/CMotBase.h"

namespace motiontest {

// fileName below the sample configuration folder, e.g. "orvane6RG.cfg".
inline jorvane::motion::ArmDescription sampleArm(const std::string& fileName,
                                                 jorvane::motion::JointLimits limits) {
    ConfigFile file(std::string(JORVANE_SAMPLE_CONFIG_DIR) + "/" + fileName);
    jorvane::motion::ArmDescription arm;
    arm.model = file.readGeneral().modelName;
    const MotorGroup motors = file.readMotorGroup();
    const EffectorDescription e = file.readEffector();
    arm.segmentLengths = {e.segment1, e.segment2, e.segment3, e.segment4};
    arm.segmentLengths.resize(static_cast<std::size_t>(motors.count - 2));
    for (int i = 0; i < motors.count; ++i) {
        const MotorInit init = file.readMotorInit(i);
        CMotBase motor;
        motor.setInitialParameters(init.angleOffset * kRadiansPerDegree,
                                   init.angleRange * kRadiansPerDegree, init.encodersPerCycle,
                                   init.encoderOffset, init.rotationDirection);
        arm.joints.push_back(motor.jointParameters());
        arm.encoderRanges.push_back({motor.encoderMin(), motor.encoderMax()});
        arm.jointLimits.push_back(limits);
    }
    return arm;
}

// The limits the sample configurations give their motors.
inline std::vector<jorvane::motion::JointLimits> configuredLimits(const std::string& fileName) {
    ConfigFile file(std::string(JORVANE_SAMPLE_CONFIG_DIR) + "/" + fileName);
    std::vector<jorvane::motion::JointLimits> limits;
    const MotorGroup motors = file.readMotorGroup();
    for (int i = 0; i < motors.count; ++i) {
        const MotorDyl dyl = file.readMotorDynamic(i);
        limits.push_back(
            jorvane::motion::jointLimitsFromMotor(dyl.maxpspeed_nmp, dyl.maxaccel_nmp));
    }
    return limits;
}

}  // namespace motiontest
