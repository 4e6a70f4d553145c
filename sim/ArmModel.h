#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "sim/MotorModel.h"
#include "sim/VirtualArm.h"

namespace orvsim {

// Answer length of a command code, CRC not counted; 0 for codes the master
// does not know. 'X' follows the firmware.
int answerLength(std::uint8_t code, std::uint8_t version, std::uint8_t revision);
// Number of command bytes a code needs; 0 for unknown codes.
int commandLength(std::uint8_t code);

struct SensorControllerModel {
    SensorControllerSetup setup;
};

// The arm behind the master controller: it reads a decoded command and
// answers as the controllers would. Pure: the caller owns time and the line.
class ArmModel {
public:
    explicit ArmModel(const Setup& setup);

    struct Reply {
        std::optional<std::vector<std::uint8_t>> answer;  // without CRC; none: silence
        std::string why;                                  // reason for silence
    };
    Reply handle(const std::vector<std::uint8_t>& command);
    void advance(double dt);

    std::vector<MotorModel>& motors() { return motors_; }
    const std::vector<MotorModel>& motors() const { return motors_; }
    MotorModel* motorBySlave(std::uint8_t slaveId);
    std::vector<SensorControllerModel>& controllers() { return controllers_; }
    void setGripperFeel(int controller, std::optional<GripperFeel> feel);
    std::vector<std::uint8_t> readings(const SensorControllerModel& controller) const;

    std::uint8_t firmwareVersion;
    std::uint8_t firmwareRevision;
    MotorKind kind;
    bool pwmLimitsReadBack70;

private:
    std::vector<std::uint8_t> answerMotor(const std::vector<std::uint8_t>& command, int length);
    std::vector<std::uint8_t> answerSetter(MotorModel& motor, const std::vector<std::uint8_t>& c);
    std::vector<std::uint8_t> answerRead(MotorModel& motor, std::uint8_t which, int length);
    std::vector<std::uint8_t> answerGroupMove(const std::vector<std::uint8_t>& command);
    std::vector<std::uint8_t> answerAllMotors(const std::vector<std::uint8_t>& command);

    std::vector<MotorModel> motors_;
    std::vector<SensorControllerModel> controllers_;
    std::uint8_t uFlags_ = 0;
    std::uint8_t uOutputs_ = 0;
    std::int16_t masterS5_ = 0;
};

}  // namespace orvsim
