#include "jorvane/arm/CArmControl.h"

#include <stdexcept>
#include <string>

#include "jorvane/common/Exception.h"
#include "jorvane/config/ConfigFile.h"
#include "jorvane/kinematics/JointParameters.h"

CArmControl::CArmControl() : robotBase_(std::make_unique<COrvBase>()) {}

void CArmControl::setCancelCheck(std::function<bool()> check) {
    robotBase_->setCancelCheck(std::move(check));
}

// The kinematics model goes first, then the base: the member order does it.
CArmControl::~CArmControl() = default;

void CArmControl::createFromConfigFile(const char* fileName, CCplBase& protocol,
                                       MotorKindProbe probe) {
    if (fileName == nullptr) {
        throw std::invalid_argument("CArmControl::createFromConfigFile: no file name");
    }
    // The file closes when it goes out of scope, however loading ends.
    ConfigFile file(fileName);
    if (!file.good()) {
        throw ConfigFileOpenException(fileName);
    }
    loadFromConfig(file, protocol, probe);
}

bool CArmControl::createFromDescriptions(const GeneralDescription& general,
                                         const MotorGroup& motorGroup,
                                         const SensorControllerGroup& sensorControllerGroup,
                                         const EffectorDescription& effector, CCplBase& protocol) {
    return robotBase_->create(general, motorGroup, sensorControllerGroup, effector, protocol);
}

void CArmControl::loadFromConfig(ConfigFile& configFile, CCplBase& protocol, MotorKindProbe probe) {
    const EffectorDescription effector = configFile.readEffector();
    const SensorControllerGroup sensorControllers = configFile.readSensorControllerGroup();
    const MotorGroup motors = configFile.readMotorGroup();
    const GeneralDescription general = configFile.readGeneral();
    if (probe == MotorKindProbe::kAtCreation) {
        // Sends the motor-kind probe, the only command of loading.
        robotBase_->create(general, motors, sensorControllers, effector, protocol);
    } else {
        robotBase_->createWithoutProbe(general, motors, sensorControllers, effector, protocol);
    }

    for (int i = 0; i < robotBase_->motorCount(); ++i) {
        CMotBase& motor = robotBase_->motor(i);
        const MotorInit init = configFile.readMotorInit(i);
        motor.setInitialParameters(ZVK::degreesToRadians(init.angleOffset),
                                   ZVK::degreesToRadians(init.angleRange), init.encodersPerCycle,
                                   init.encoderOffset, init.rotationDirection);
        const MotorCalibration calibration = configFile.readMotorCalibration(i);
        motor.setCalibrationParameters(calibration.enable, calibration.order, calibration.dir,
                                       calibration.mcf, calibration.encoderPositionAfter);
        motor.setDyl(configFile.readMotorDynamic(i));
        motor.setScp(configFile.readMotorStatic(i));
    }

    configFile.readGripper(gripperIsPresent_, gripperOpenEncoders_, gripperCloseEncoders_);
}

void CArmControl::setGripper(bool isPresent, std::int32_t openEncoders,
                             std::int32_t closeEncoders) {
    gripperIsPresent_ = isPresent;
    gripperOpenEncoders_ = openEncoders;
    gripperCloseEncoders_ = closeEncoders;
}

void CArmControl::requireMotorKind() {
    if (robotBase_->motorKindKnown()) {
        return;
    }
    if (motorKindNotice_) {
        motorKindNotice_();
    }
    robotBase_->probeMotorKind();
}

std::int16_t CArmControl::motorCount() const { return robotBase_->motorCount(); }

CMotBase& CArmControl::motorAt(int motor) const {
    // With no motors every index is refused, and the message then reads "outside 0 to -1".
    if (motor < 0 || motor >= robotBase_->motorCount()) {
        throw std::out_of_range("motor index " + std::to_string(motor) + " outside 0 to " +
                                std::to_string(robotBase_->motorCount() - 1));
    }
    return robotBase_->motor(motor);
}
