/*
 * Collects an arm's measurements into an ArmGeometry, either from a configuration or from an arm
 * already created, and makes the names of its joints and the prefix of its links. Both sources
 * pass each motor through motorGeometry, so that limits are derived in the same way; for a
 * configuration, temporary motor objects are filled for this. Motors keep their order, so position
 * i in the result is motor i.
 */
#include <algorithm>

#include "jorvane/config/ConfigFile.h"
#include "jorvane/description/RobotDescription.h"
#include "jorvane/robot/COrvBase.h"

namespace jorvane {

namespace {

// One rule for a created arm's motors and a configuration's alike.
MotorGeometry motorGeometry(const CMotBase& motor) {
    MotorGeometry g;
    g.joint = motor.jointParameters();
    g.encoderMin = motor.encoderMin();
    g.encoderMax = motor.encoderMax();
    // The smaller limit, so that the one value kept holds for both.
    g.speedLimit = std::min(motor.dyl().maxpspeed_nmp, motor.dyl().maxnspeed_nmp);
    g.accelerationLimit = motor.dyl().maxaccel_nmp;
    g.startEncoder = motor.calibration().encoderPositionAfter;
    return g;
}

}  // namespace

ArmGeometry readArmGeometry(ConfigFile& config) {
    ArmGeometry geometry;
    geometry.segments = config.readEffector();
    const MotorGroup motors = config.readMotorGroup();
    geometry.modelName = config.readGeneral().modelName;
    for (int i = 0; i < motors.count; ++i) {
        // A motor object of its own, unbound: its setters only compute.
        CMotBase motor;
        const MotorInit init = config.readMotorInit(i);
        // The angles read are in degrees, while the motor takes radians. All three setters have to
        // run before motorGeometry, which reads back joint parameters, limits and calibration.
        motor.setInitialParameters(ZVK::degreesToRadians(init.angleOffset),
                                   ZVK::degreesToRadians(init.angleRange), init.encodersPerCycle,
                                   init.encoderOffset, init.rotationDirection);
        const MotorCalibration c = config.readMotorCalibration(i);
        motor.setCalibrationParameters(c.enable, c.order, c.dir, c.mcf, c.encoderPositionAfter);
        motor.setDyl(config.readMotorDynamic(i));
        geometry.motors.push_back(motorGeometry(motor));
    }
    config.readGripper(geometry.gripperIsPresent, geometry.gripperOpenEncoders,
                       geometry.gripperCloseEncoders);
    return geometry;
}

ArmGeometry armGeometryOf(const COrvBase& base, bool gripperIsPresent, std::int32_t openEncoders,
                          std::int32_t closeEncoders) {
    ArmGeometry geometry;
    geometry.modelName = base.general().modelName;
    geometry.segments = base.effector();
    for (int i = 0; i < base.motorCount(); ++i) {
        geometry.motors.push_back(motorGeometry(base.motor(i)));
    }
    geometry.gripperIsPresent = gripperIsPresent;
    geometry.gripperOpenEncoders = openEncoders;
    geometry.gripperCloseEncoders = closeEncoders;
    return geometry;
}

std::vector<std::string> jointNames(int motorCount, bool gripperIsPresent) {
    std::vector<std::string> names;
    for (int i = 0; i < motorCount; ++i) {
        // Only the last motor can be the gripper: 6 motors with one give joint1 to joint5 and
        // gripper, without one joint1 to joint6.
        const bool gripper = gripperIsPresent && i == motorCount - 1;
        names.push_back(gripper ? "gripper" : "joint" + std::to_string(i + 1));
    }
    return names;
}

// "/left/arm" gives "_left_arm_", and an empty name stays empty, without a lone "_". Other
// characters pass through, but RobotDescription refuses a prefix with anything except letters,
// digits and "_".
std::string linkPrefixFor(const std::string& nameSpace) {
    std::string prefix = nameSpace;
    std::replace(prefix.begin(), prefix.end(), '/', '_');
    return prefix.empty() ? prefix : prefix + "_";
}

}  // namespace jorvane
