/*
 * Simulates an arm's master controller at the level of its command bytes: handle takes one
 * command, reads or changes the motor models and returns either the answer bytes or the reason for
 * giving none. A table fixes the length of each command and answer; handle checks the length
 * first, so the helpers can index the command without checks of their own. Single-motor commands
 * find their motor by slave ID, the group commands by its place in the setup. Time reaches the
 * motors through advance, which the caller runs apart from handle. Firmware version and motor
 * kind, taken from the setup, change answer lengths and byte layouts.
 */
#include "sim/ArmModel.h"

#include <algorithm>
#include <array>
#include <cstdio>
#include <stdexcept>

namespace orvsim {

namespace {

// Both counts include the first byte: 'C' (0x43) is sent as 5 bytes and answered with 3. No entry
// has a send count of 0, which leaves 0 free to mean an unknown code.
struct CommandShape {
    std::uint8_t code;
    std::uint8_t send;
    std::uint8_t answer;
};

// The master's command table: bytes each command carries, bytes it answers.
constexpr std::array<CommandShape, 26> kCommands{{
    {0x41, 3, 2},  {0x42, 1, 3},  {0x43, 5, 3},   {0x44, 2, 8},  {0x45, 2, 18}, {0x46, 12, 2},
    {0x47, 14, 2}, {0x49, 2, 3},  {0x4B, 11, 2},  {0x4C, 38, 2}, {0x4D, 5, 4},  {0x4E, 3, 13},
    {0x4F, 12, 2}, {0x50, 25, 3}, {0x51, 7, 2},   {0x52, 3, 3},  {0x53, 6, 6},  {0x54, 5, 2},
    {0x55, 3, 5},  {0x56, 3, 13}, {0x58, 1, 139}, {0x59, 1, 84}, {0x5A, 1, 1},  {0xC5, 2, 18},
    {0xC7, 3, 2},  {0xCC, 3, 2},
}};

const CommandShape* shapeOf(std::uint8_t code) {
    for (const CommandShape& shape : kCommands) {
        if (shape.code == code) {
            return &shape;
        }
    }
    return nullptr;
}

// Letters answer with their lower-case echo, other codes with themselves.
std::uint8_t echoOf(std::uint8_t code) {
    return (code >= 'A' && code <= 'Z') ? static_cast<std::uint8_t>(code - 'A' + 'a') : code;
}

// Starts an answer of zeros with the echo in byte 0 and, where there is room, the ok flag in byte
// 1. The length must be at least 1. Callers overwrite byte 1 where the answer carries data there,
// as 'B' does with the firmware version.
std::vector<std::uint8_t> blank(std::uint8_t code, int length, bool ok) {
    std::vector<std::uint8_t> answer(static_cast<std::size_t>(length), 0);
    answer[0] = echoOf(code);
    if (length > 1) {
        answer[1] = ok ? 1 : 0;
    }
    return answer;
}

// High byte first: 300 (0x012C) goes out as 0x01, 0x2C and -2 as 0xFF, 0xFE. Bits above the lower
// 16 are dropped.
void put16(std::vector<std::uint8_t>& answer, std::size_t at, std::int32_t value) {
    answer[at] = static_cast<std::uint8_t>((value >> 8) & 0xFF);
    answer[at + 1] = static_cast<std::uint8_t>(value & 0xFF);
}

// The cast restores the sign: 0xFF, 0xFE join to 65534 as an int and come back as -2.
std::int16_t get16(const std::vector<std::uint8_t>& bytes, std::size_t at) {
    return static_cast<std::int16_t>((bytes[at] << 8) | bytes[at + 1]);
}

constexpr std::uint8_t kProbeOrOff = 0x00;
constexpr std::uint8_t kDeclareBit = 0x80;
constexpr std::uint8_t kMasterS5 = 0x05;
constexpr std::uint8_t kPwmReadBack = 70;

}  // namespace

// Only 'X' depends on the firmware, so its table entry of 139 is not consulted here. Version 4
// gives 121 bytes up to revision 15, 127 for 16 to 18, 139 for 19 to 39 and 181 from 40 on. An
// unknown code gives 0.
int answerLength(std::uint8_t code, std::uint8_t version, std::uint8_t revision) {
    if (code == 'X') {
        if (version == 0) {
            return 181;
        }
        if (version <= 3) {
            return 139;
        }
        if (version == 4) {
            if (revision <= 15) {
                return 121;
            }
            if (revision <= 18) {
                return 127;
            }
            return revision <= 39 ? 139 : 181;
        }
        return revision >= 40 ? 181 : 139;
    }
    const CommandShape* shape = shapeOf(code);
    return shape != nullptr ? shape->answer : 0;
}

int commandLength(std::uint8_t code) {
    const CommandShape* shape = shapeOf(code);
    return shape != nullptr ? shape->send : 0;
}

// Motors are built first, because setGripperFeel checks its motor index against motors_ and places
// the contact on that motor. A feel that names a motor outside the setup makes the constructor
// throw.
ArmModel::ArmModel(const Setup& setup)
    : firmwareVersion(setup.firmwareVersion),
      firmwareRevision(setup.firmwareRevision),
      kind(setup.kind),
      pwmLimitsReadBack70(setup.pwmLimitsReadBack70) {
    for (const MotorSetup& m : setup.motors) {
        motors_.emplace_back(m, setup.countsPerSecondPerSpeedUnit,
                             setup.countsPerSecondSquaredPerAccelUnit);
    }
    for (const SensorControllerSetup& c : setup.sensorControllers) {
        controllers_.push_back({c});
    }
    for (std::size_t i = 0; i < controllers_.size(); ++i) {
        setGripperFeel(static_cast<int>(i), controllers_[i].setup.feel);
    }
}

// The first motor with the ID wins, so a duplicate ID hides the later motor. The pointer refers
// into motors_ and is valid only while that vector is not resized.
MotorModel* ArmModel::motorBySlave(std::uint8_t slaveId) {
    for (MotorModel& motor : motors_) {
        if (motor.slaveId() == slaveId) {
            return &motor;
        }
    }
    return nullptr;
}

// Takes the contact off the old feel's motor and puts it on the new one's; an empty feel only
// removes it. A bad controller index throws from at(), a negative one too, as the cast makes it
// huge.
void ArmModel::setGripperFeel(int controller, std::optional<GripperFeel> feel) {
    SensorControllerModel& c = controllers_.at(static_cast<std::size_t>(controller));
    // The stored index is checked as well, because during construction it has not been validated
    // yet.
    if (c.setup.feel && c.setup.feel->motor >= 0 &&
        static_cast<std::size_t>(c.setup.feel->motor) < motors_.size()) {
        motors_[static_cast<std::size_t>(c.setup.feel->motor)].setContact(std::nullopt, 0);
    }
    if (feel && (feel->motor < 0 || static_cast<std::size_t>(feel->motor) >= motors_.size())) {
        throw std::out_of_range("gripper motor index out of range");
    }
    c.setup.feel = feel;
    if (feel) {
        motors_[static_cast<std::size_t>(feel->motor)].setContact(feel->contactPosition,
                                                                  feel->openPosition);
    }
}

std::vector<std::uint8_t> ArmModel::readings(const SensorControllerModel& controller) const {
    const SensorControllerSetup& s = controller.setup;
    if (s.feel) {
        const MotorModel& motor = motors_[static_cast<std::size_t>(s.feel->motor)];
        const std::int32_t at = motor.encoder();
        const bool closing = s.feel->contactPosition >= s.feel->openPosition;
        // Closing may count up or down. With open at 1000 and contact at 3000, a position of 3200
        // is past; with open at 3000 and contact at 1000, 900 is. The contact position itself
        // counts as past.
        const bool past = closing ? at >= s.feel->contactPosition : at <= s.feel->contactPosition;
        if (motor.touching() || past) {
            return {s.feel->touchedReadings.begin(), s.feel->touchedReadings.end()};
        }
    }
    return {s.readings.begin(), s.readings.end()};
}

void ArmModel::advance(double dt) {
    for (MotorModel& motor : motors_) {
        motor.advance(dt);
    }
}

// A rejected command yields no bytes, only a reason. The checks build on each other: the code
// needs a first byte, the size check a known code. Longer commands are accepted. Once past them,
// every byte the code's handler reads is present: 'P' reads up to byte 24 of its 25.
ArmModel::Reply ArmModel::handle(const std::vector<std::uint8_t>& command) {
    if (command.empty()) {
        return {std::nullopt, "empty command"};
    }
    const std::uint8_t code = command[0];
    const int need = commandLength(code);
    if (need == 0) {
        return {std::nullopt, "unknown command code"};
    }
    if (static_cast<int>(command.size()) < need) {
        return {std::nullopt, "command too short"};
    }
    const int length = answerLength(code, firmwareVersion, firmwareRevision);

    switch (code) {
        case 'A':
            // With classic motors, zeros get no answer and also leave the motors as they are;
            // other kinds are switched off by them.
            if (command[1] == kProbeOrOff && command[2] == kProbeOrOff &&
                kind == MotorKind::kClassic) {
                return {std::nullopt, "this motor kind does not answer 'A' 0 0"};
            }
            return {answerAllMotors(command), {}};
        case 'B': {
            std::vector<std::uint8_t> answer = blank(code, length, true);
            answer[1] = firmwareVersion;
            answer[2] = firmwareRevision;
            return {answer, {}};
        }
        case 'Y': {
            std::vector<std::uint8_t> answer = blank(code, length, true);
            char text[96];
            std::snprintf(text, sizeof text, "Orvane virtual arm, master V%u.%u, %zu motors",
                          firmwareVersion, firmwareRevision, motors_.size());
            // The library keeps the text up to two bytes before the end.
            for (std::size_t i = 0; text[i] != 0 && 1 + i < answer.size() - 2; ++i) {
                // In the 84-byte answer i stops at 80, so the text can fill bytes 1 to 81 and the
                // last two stay zero. Its first character replaces the ok flag.
                answer[1 + i] = static_cast<std::uint8_t>(text[i]);
            }
            return {answer, {}};
        }
        case 'X': {
            std::vector<std::uint8_t> answer = blank(code, length, true);
            // Has to be kept in step with kCommands by hand. Its 54 characters fit even the
            // shortest 'X' answer of 121 bytes.
            const std::string table = "A B C D E F G I K L M N O P Q R S T U V X Y Z C5 C7 CC";
            for (std::size_t i = 0; i < table.size() && 1 + i < answer.size() - 1; ++i) {
                answer[1 + i] = static_cast<std::uint8_t>(table[i]);
            }
            return {answer, {}};
        }
        case 'Z':
            return {std::vector<std::uint8_t>{'z'}, {}};
        case 'U': {
            std::vector<std::uint8_t> answer = blank(code, length, true);
            // The two output bits last between commands: starting from 0, 0x34 and then 0x35 give
            // 3, and a following 0x24 leaves 2. Another value changes nothing, so the answer just
            // reports the state.
            switch (command[2]) {
                case 0x34:
                    uOutputs_ |= 0x01;
                    break;
                case 0x24:
                    uOutputs_ &= static_cast<std::uint8_t>(~0x01);
                    break;
                case 0x35:
                    uOutputs_ |= 0x02;
                    break;
                case 0x25:
                    uOutputs_ &= static_cast<std::uint8_t>(~0x02);
                    break;
                default:
                    break;
            }
            answer[2] = uFlags_;
            answer[3] = uOutputs_;
            return {answer, {}};
        }
        case 'N': {
            // Built without blank because this answer has no ok flag: data starts at byte 1, and
            // an unknown selector returns the echo and zeros.
            std::vector<std::uint8_t> answer(static_cast<std::size_t>(length), 0);
            answer[0] = 'n';
            if (command[1] == 0x01) {
                for (std::size_t i = 0; i < motors_.size() && 1 + i < answer.size(); ++i) {
                    answer[1 + i] = static_cast<std::uint8_t>(motors_[i].status());
                }
            } else if (command[1] == 0x03) {
                // The condition tests the second byte of each pair, so 13 bytes hold six
                // positions, the last in bytes 11 and 12. One-byte statuses have room for twelve
                // motors.
                for (std::size_t i = 0; i < motors_.size() && 2 + 2 * i < answer.size(); ++i) {
                    put16(answer, 1 + 2 * i, motors_[i].wirePosition());
                }
            }
            return {answer, {}};
        }
        case 'P':
            return {answerGroupMove(command), {}};
        case 'E':
        case 0xC5: {
            for (SensorControllerModel& c : controllers_) {
                if (c.setup.controllerId == command[1]) {
                    std::vector<std::uint8_t> answer = blank(code, length, true);
                    const std::vector<std::uint8_t> values = readings(c);
                    // The answer has 18 bytes and the readings start at byte 2, so a controller
                    // may supply at most 16 of them.
                    std::copy(values.begin(), values.end(), answer.begin() + 2);
                    return {answer, {}};
                }
            }
            return {blank(code, length, false), {}};
        }
        case 'S':
            // Byte 1 = 5 is the master's own 'S' 5 unless a motor has slave
            // ID 5: then the motor setter wins, as motors are what is set.
            if (command[1] == kMasterS5 && motorBySlave(kMasterS5) == nullptr) {
                masterS5_ = get16(command, 2);
                return {blank(code, length, true), {}};
            }
            return {answerMotor(command, length), {}};
        case 'C':
        case 'D':
        case 'G':
        case 'K':
        case 'L':
        case 'O':
        case 'V':
            return {answerMotor(command, length), {}};
        default:
            // In the table but with no meaning modelled here: acknowledged.
            return {blank(code, length, true), {}};
    }
}

std::vector<std::uint8_t> ArmModel::answerAllMotors(const std::vector<std::uint8_t>& command) {
    // Off needs both bytes zero; 0 1 and 1 0 switch on alike.
    const bool on = command[1] != 0 || command[2] != 0;
    for (MotorModel& motor : motors_) {
        if (on) {
            motor.allOn();
        } else {
            motor.allOff();
        }
    }
    return blank('A', 2, true);
}

std::vector<std::uint8_t> ArmModel::answerGroupMove(const std::vector<std::uint8_t>& command) {
    // Bit i selects motor i, up to motor 4; bits for motors that do not exist are ignored and the
    // answer is still ok. The four-byte blocks from byte 5 are not packed: motor 2 has its target
    // in bytes 13 and 14 and its speed in 15 and 16, even if it alone is selected.
    const std::uint8_t mask = command[2];
    const int flag = command[3];
    for (std::size_t i = 0; i < 5 && i < motors_.size(); ++i) {
        if ((mask & (1U << i)) == 0) {
            continue;
        }
        const std::int16_t target = get16(command, 5 + 4 * i);
        const std::int16_t speed = get16(command, 7 + 4 * i);
        // This replaces the motor's stored limit, not just the speed of this move, and 'V' reads
        // it back afterwards. The negative limit is left alone.
        motors_[i].positiveSpeedLimit = speed;
        motors_[i].commandTarget(target, flag);
    }
    return blank('P', 3, true);
}

std::vector<std::uint8_t> ArmModel::answerMotor(const std::vector<std::uint8_t>& command,
                                                int length) {
    const std::uint8_t code = command[0];
    std::uint8_t slave = command[1];
    // Only in 'C' is the top bit a marker: 0x83 declares the position of slave 3 instead of moving
    // it. In other commands it remains part of the ID.
    const bool declare = code == 'C' && (slave & kDeclareBit) != 0;
    if (declare) {
        slave = static_cast<std::uint8_t>(slave - kDeclareBit);
    }
    MotorModel* motor = motorBySlave(slave);
    // An unknown slave still gets an answer of full length, with ok flag 0, whereas an unknown
    // code gets none.
    if (motor == nullptr) {
        return blank(code, length, false);
    }
    std::vector<std::uint8_t> answer = blank(code, length, true);
    switch (code) {
        case 'C': {
            const int flag = command[2];
            const std::int16_t position = get16(command, 3);
            if (declare) {
                motor->declarePosition(position, flag);
            } else {
                motor->commandTarget(position, flag);
            }
            // Read after the command took effect, so the answer carries the resulting status.
            answer[2] = static_cast<std::uint8_t>(motor->status());
            return answer;
        }
        case 'D':
            answer[2] = static_cast<std::uint8_t>(motor->status());
            put16(answer, 3, motor->wirePosition());
            put16(answer, 5, motor->wireVelocity());
            answer[7] = motor->pwm();
            return answer;
        case 'K':
            // Command bytes 2 to 10 fill scp entries 0 to 8, the same nine that the 'S' groups
            // change piecemeal.
            std::copy(command.begin() + 2, command.begin() + 11, motor->scp.begin());
            return answer;
        case 'O':
            motor->accelLimit = command[2];
            // For NMP motors byte 3 is dropped and the stored limit becomes 0.
            motor->decelLimit = kind == MotorKind::kNmp ? 0 : command[3];
            motor->positiveSpeedLimit = get16(command, 6);
            motor->negativeSpeedLimit = get16(command, 8);
            motor->currentLimit = command[11];
            return answer;
        case 'V':
            return answerRead(*motor, command[2], length);
        case 'S':
            return answerSetter(*motor, command);
        default:  // 'G', 'L': taken, nothing modelled
            return answer;
    }
}

// Byte 2 picks the parameter group, which lands in the fields that 'K' and 'O' also write and
// answerRead reports. An unknown group changes nothing and answers with ok flag 0.
std::vector<std::uint8_t> ArmModel::answerSetter(MotorModel& motor,
                                                 const std::vector<std::uint8_t>& c) {
    const bool nmp = kind == MotorKind::kNmp;
    switch (c[2]) {
        case 1:  // gains: speed, position, I
            // The place of a gain depends on the kind: NMP takes bytes 3 to 5 into scp 2 to 4,
            // other motors put byte 3 into scp 6 and byte 4 into scp 2 and ignore byte 5.
            if (nmp) {
                motor.scp[2] = c[3];
                motor.scp[3] = c[4];
                motor.scp[4] = c[5];
            } else {
                motor.scp[6] = c[3];  // kP_speed
                motor.scp[2] = c[4];  // kP
            }
            break;
        case 2:
            motor.scp[0] = c[3];
            motor.scp[1] = c[4];
            break;
        case 3:  // only the low bytes travel
            // Each limit ends up between 0 and 255: 300 (0x012C) arrives as 44.
            motor.positiveSpeedLimit = c[3];
            motor.negativeSpeedLimit = c[4];
            break;
        case 4:
            motor.accelLimit = c[3];
            break;
        case 5:
            // Other kinds store nothing for groups 5 and 6 but still acknowledge them.
            if (nmp) {
                motor.scp[5] = c[3];
                motor.scp[6] = c[4];
            }
            break;
        case 6:
            if (nmp) {
                motor.scp[7] = c[3];
                motor.scp[8] = c[4];
            }
            break;
        default:
            return blank('S', 6, false);
    }
    return blank('S', 6, true);
}

std::vector<std::uint8_t> ArmModel::answerRead(MotorModel& motor, std::uint8_t which, int length) {
    const bool nmp = kind == MotorKind::kNmp;
    std::vector<std::uint8_t> answer = blank('V', length, true);
    switch (which) {
        case 0x01:
            std::copy(motor.scp.begin(), motor.scp.end(), answer.begin() + 3);
            // Changes the answer only, not scp: after group 2 has stored 50 and 60, the read still
            // gives 70 and 70.
            if (!nmp && pwmLimitsReadBack70) {
                answer[3] = kPwmReadBack;
                answer[4] = kPwmReadBack;
            }
            return answer;
        case 0x02:
            answer[3] = motor.accelLimit;
            // The layouts differ by two bytes: NMP has its speed limits from byte 5 and the
            // current limit in byte 9, other kinds from byte 7 and in byte 11. The deceleration
            // limit is not reported for either.
            if (nmp) {
                put16(answer, 5, motor.positiveSpeedLimit);
                put16(answer, 7, motor.negativeSpeedLimit);
                answer[9] = motor.currentLimit;
            } else {
                put16(answer, 7, motor.positiveSpeedLimit);
                put16(answer, 9, motor.negativeSpeedLimit);
                answer[11] = motor.currentLimit;
            }
            return answer;
        case 0x20:
            answer[3] = 2;  // motor firmware version, revision, build, slave, kind
            answer[4] = 7;
            answer[5] = 0;
            answer[6] = motor.slaveId();
            answer[7] = nmp ? 1 : 0;
            return answer;
        default:
            return blank('V', length, false);
    }
}

}  // namespace orvsim
