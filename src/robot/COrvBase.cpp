/*
 * Builds the motor and sensor controller objects of an arm and exchanges the commands that concern
 * the arm as a whole. Both ways of creating it go through build, which checks the descriptions,
 * sets the objects up and only then stores them with the protocol; the commands fetch that
 * protocol through protocol(), which throws until then. The bulk reads spread one answer over the
 * motor objects, and the group move collects its targets and speeds from them. Which speed it
 * takes depends on the motor kind, so that should be probed or set before moving.
 */
#include "jorvane/robot/COrvBase.h"

#include <algorithm>
#include <stdexcept>
#include <string>
#include <utility>

#include "jorvane/common/Exception.h"
#include "robot/WireFormat.h"

using robotwire::Answer;
using robotwire::exchangeCommand;
using robotwire::highByte;
using robotwire::lowByte;

namespace {

constexpr std::uint8_t kCmdAllMotors = 0x41;       // 'A'
constexpr std::uint8_t kCmdMasterFirmware = 0x42;  // 'B'
constexpr std::uint8_t kCmdAllMotorsRead = 0x4E;   // 'N'
constexpr std::uint8_t kCmdGroupMove = 0x50;       // 'P'
constexpr std::uint8_t kCmdSetMaster = 0x53;       // 'S'
constexpr std::uint8_t kCmdUFlags = 0x55;          // 'U'
constexpr std::uint8_t kCmdCommandTable = 0x58;    // 'X'
constexpr std::uint8_t kCmdIdentification = 0x59;  // 'Y'
constexpr std::uint8_t kCmdEcho = 0x5A;            // 'Z'
constexpr std::uint8_t kCmdC7 = 0xC7;
constexpr std::uint8_t kCmdCC = 0xCC;

constexpr std::uint8_t kEchoReply = 0x7A;  // 'z'
constexpr std::uint8_t kReadAllStatus = 0x01;
constexpr std::uint8_t kReadAllPositions = 0x03;

// The 13-byte 'N' answer: one status byte a motor, or two position bytes.
constexpr int kMaxStatusMotors = 12;
constexpr int kMaxPositionMotors = 6;
// The group move always describes motors 0 to 4.
constexpr int kGroupMoveMotors = 5;

constexpr std::uint8_t kUFlag1Bit = 0x04;
constexpr std::uint8_t kUFlag2Bit = 0x20;
// The on and off codes of one output differ only in bit 0x10, the codes of the two outputs only in
// bit 0x01.
constexpr std::uint8_t kUOut1On = 0x34;
constexpr std::uint8_t kUOut1Off = 0x24;
constexpr std::uint8_t kUOut2On = 0x35;
constexpr std::uint8_t kUOut2Off = 0x25;

std::uint8_t bit(bool flag) { return flag ? 1 : 0; }

// Text from answer byte 1 on, at most length bytes, up to its first zero.
std::string answerText(const Answer& answer, int length) {
    // Callers subtract from the answer's length, so a short answer can give zero or less; that
    // means empty text, not a range running backwards.
    if (length <= 0) {
        return {};
    }
    const auto begin = answer.begin() + 1;
    const auto end = std::find(begin, begin + length, std::uint8_t{0});
    return std::string(begin, end);
}

}  // namespace

// Failure shows as an exception; the return value is true whenever there is one.
bool COrvBase::create(GeneralDescription general, MotorGroup motorGroup,
                      SensorControllerGroup sensorControllerGroup, EffectorDescription effector,
                      CCplBase& protocol) {
    build(std::move(general), std::move(motorGroup), std::move(sensorControllerGroup), effector,
          protocol, true);
    return true;
}

// The motors keep the kind they were constructed with until probeMotorKind or setMotorKind is
// called. The protocol is still used here, as build asks it for the master firmware.
void COrvBase::createWithoutProbe(GeneralDescription general, MotorGroup motorGroup,
                                  SensorControllerGroup sensorControllerGroup,
                                  EffectorDescription effector, CCplBase& protocol) {
    build(std::move(general), std::move(motorGroup), std::move(sensorControllerGroup), effector,
          protocol, false);
}

namespace {

// Only one motor kind answers the all-motors command with both bytes 0;
// the other stays silent, which the protocol reports after its retries.
bool answersMotorKindProbe(CCplBase& protocol) {
    try {
        // These are the same bytes allMotors(false) sends, so probing has whatever effect that
        // command has on the motors.
        exchangeCommand(protocol, {kCmdAllMotors, 0x00, 0x00});
    } catch (const ReadWriteNotCompleteException&) {
        // Silence counts as an answer here; other exceptions pass through, and the kind is then
        // left as it was.
        return false;
    }
    return true;
}

}  // namespace

void COrvBase::probeMotorKind() { setMotorKind(answersMotorKindProbe(protocol())); }

// One kind holds for the whole group. It has to follow create, because build makes new motors and
// sets motorKindKnown_ afresh.
void COrvBase::setMotorKind(bool nmp) {
    for (auto& m : motors_) {
        m->setNmp(nmp);
    }
    motorKindKnown_ = true;
}

void COrvBase::build(GeneralDescription general, MotorGroup motorGroup,
                     SensorControllerGroup sensorControllerGroup, EffectorDescription effector,
                     CCplBase& protocol, bool probe) {
    // Both groups are checked before the protocol is used, so a wrong description throws without
    // any traffic. The sign is tested before the cast, which would make a negative count a huge
    // unsigned number.
    if (motorGroup.count < 0 ||
        motorGroup.slaveIds.size() != static_cast<std::size_t>(motorGroup.count)) {
        throw std::invalid_argument("motor group: count " + std::to_string(motorGroup.count) +
                                    " does not match " +
                                    std::to_string(motorGroup.slaveIds.size()) + " slave IDs");
    }
    if (sensorControllerGroup.count < 0 ||
        sensorControllerGroup.descriptions.size() !=
            static_cast<std::size_t>(sensorControllerGroup.count)) {
        throw std::invalid_argument(
            "sensor controller group: count " + std::to_string(sensorControllerGroup.count) +
            " does not match " + std::to_string(sensorControllerGroup.descriptions.size()) +
            " descriptions");
    }
    for (const SensorControllerDescription& d : sensorControllerGroup.descriptions) {
        if (d.sens_count < 0 || d.sens_count > CSctBase::kMaxSensors) {
            throw std::invalid_argument("sensor controller " + std::to_string(d.ctrlID) +
                                        ": sens_count " + std::to_string(d.sens_count) +
                                        " outside 0 to " + std::to_string(CSctBase::kMaxSensors));
        }
    }

    // Built aside and taken over at the end, so that a failed create leaves
    // the base as it was.
    std::vector<std::unique_ptr<CMotBase>> motors;
    motors.reserve(motorGroup.slaveIds.size());
    for (std::uint8_t id : motorGroup.slaveIds) {
        motors.push_back(std::make_unique<CMotBase>());
        // The protocol is passed along because protocol() does not know it yet: until the
        // assignments at the end it throws, or gives the one from an earlier create.
        motors.back()->init(*this, id, protocol);
    }

    if (probe) {
        // Not probeMotorKind, which would work on the stored protocol and motors, and these are
        // not replaced yet.
        const bool nmp = answersMotorKindProbe(protocol);
        for (auto& m : motors) {
            m->setNmp(nmp);
        }
    }

    std::int16_t version = 0;
    std::int16_t revision = 0;
    protocol.getMasterFirmware(version, revision);

    std::vector<std::unique_ptr<CSctBase>> controllers;
    controllers.reserve(sensorControllerGroup.descriptions.size());
    for (const SensorControllerDescription& d : sensorControllerGroup.descriptions) {
        controllers.push_back(std::make_unique<CSctBase>());
        controllers.back()->init(*this, d, protocol);
    }

    general_ = std::move(general);
    motorGroup_ = std::move(motorGroup);
    sensorControllerGroup_ = std::move(sensorControllerGroup);
    effector_ = effector;
    // Only the address is kept, so the protocol must outlive its use through this base.
    protocol_ = &protocol;
    mfwVersion_ = version;
    mfwRevision_ = revision;
    // A repeated create destroys the former motors here, and references obtained from motor()
    // before it dangle. The same goes for the sensor controllers.
    motors_ = std::move(motors);
    sensorControllers_ = std::move(controllers);
    // Without a probe this also clears what an earlier setMotorKind recorded, since the new motors
    // have not been told their kind.
    motorKindKnown_ = probe;
}

// Returns what build obtained, without an exchange. readMasterFirmware stores into other members
// and does not change these values.
void COrvBase::getMasterFirmware(std::int16_t& version, std::int16_t& revision) const {
    version = mfwVersion_;
    revision = mfwRevision_;
}

CCplBase& COrvBase::protocol() const {
    if (protocol_ == nullptr) {
        throw std::logic_error("robot base used before create");
    }
    return *protocol_;
}

CMotBase& COrvBase::motor(int index) const {
    if (index < 0 || static_cast<std::size_t>(index) >= motors_.size()) {
        // The size is made an int before 1 is taken off, so an empty base reports an upper bound
        // of -1, not a wrapped unsigned number.
        throw std::out_of_range("motor index " + std::to_string(index) + " outside 0 to " +
                                std::to_string(static_cast<int>(motors_.size()) - 1));
    }
    return *motors_[static_cast<std::size_t>(index)];
}

CSctBase& COrvBase::sensorController(int index) const {
    if (index < 0 || static_cast<std::size_t>(index) >= sensorControllers_.size()) {
        throw std::out_of_range("sensor controller index " + std::to_string(index) +
                                " outside 0 to " +
                                std::to_string(static_cast<int>(sensorControllers_.size()) - 1));
    }
    return *sensorControllers_[static_cast<std::size_t>(index)];
}

void COrvBase::readAllStatus() {
    // Fetched before the size check: a base not yet created has no motors and would pass it, but
    // here it throws.
    CCplBase& wire = protocol();
    if (motors_.size() > kMaxStatusMotors) {
        throw std::out_of_range("readAllStatus covers at most 12 motors, the base has " +
                                std::to_string(motors_.size()));
    }
    const Answer a = exchangeCommand(wire, {kCmdAllMotorsRead, kReadAllStatus, 0x00});
    for (std::size_t i = 0; i < motors_.size(); ++i) {
        // Bytes go by a motor's place in the group, not by its slave ID: the motor at index 2
        // takes answer byte 3.
        motors_[i]->setStatus(a[1 + i]);
    }
}

void COrvBase::readAllPositions() {
    CCplBase& wire = protocol();
    if (motors_.size() > kMaxPositionMotors) {
        throw std::out_of_range("readAllPositions covers at most 6 motors, the base has " +
                                std::to_string(motors_.size()));
    }
    const Answer a = exchangeCommand(wire, {kCmdAllMotorsRead, kReadAllPositions, 0x00});
    for (std::size_t i = 0; i < motors_.size(); ++i) {
        // Two bytes a motor after byte 0: index 2 reads bytes 5 and 6, and index 5 reads 11 and
        // 12, the last of the answer.
        motors_[i]->setPosition(robotwire::signed16(a[1 + 2 * i], a[2 + 2 * i]));
    }
}

void COrvBase::unblockAll() {
    for (auto& m : motors_) {
        // An exception from one motor ends the loop, and those after it are not asked.
        m->unblock();
    }
}

void COrvBase::sendGroupMove() {
    CCplBase& wire = protocol();
    if (motors_.size() < kGroupMoveMotors) {
        throw std::out_of_range("the group move needs 5 motors, the base has " +
                                std::to_string(motors_.size()));
    }
    std::uint8_t mask = 0;
    for (int i = 0; i < kGroupMoveMotors; ++i) {
        if (motors_[static_cast<std::size_t>(i)]->targetPending()) {
            // Bit i stands for motor i: targets pending on motors 0 and 2 give 0x05. With none
            // pending the mask is 0 and the packet is sent all the same.
            mask = static_cast<std::uint8_t>(mask | (1u << i));
        }
    }
    // Bytes 0 to 4 are the header; four bytes a motor follow, so motor 0 fills 5 to 8 and motor 4
    // fills 21 to 24. Motors outside the mask have their fields filled too.
    robotwire::Packet packet =
        robotwire::makePacket({kCmdGroupMove, 0x01, mask, static_cast<std::uint8_t>(MCF_ON), 0x01});
    for (std::size_t i = 0; i < kGroupMoveMotors; ++i) {
        const CMotBase& m = *motors_[i];
        const std::int16_t position = m.tps().position;
        const std::int16_t speed = m.nmp() ? m.dyl().maxpspeed_nmp : m.dyl().maxpspeed;
        packet[5 + 4 * i] = highByte(position);
        packet[6 + 4 * i] = lowByte(position);
        packet[7 + 4 * i] = highByte(speed);
        packet[8 + 4 * i] = lowByte(speed);
    }
    robotwire::exchangePacket(wire, packet);
}

void COrvBase::echo() {
    const Answer a = exchangeCommand(protocol(), {kCmdEcho});
    // Stored before the check, so an unexpected reply can still be looked at after the exception.
    echoAnswer_ = a[0];
    if (echoAnswer_ != kEchoReply) {
        throw ParameterReadingException("ECH");
    }
}

void COrvBase::readMasterFirmware() {
    const Answer a = exchangeCommand(protocol(), {kCmdMasterFirmware});
    masterFirmwareVersion_ = a[1];
    masterFirmwareRevision_ = a[2];
}

void COrvBase::readIdentification() {
    std::uint8_t length = 0;
    const Answer a = exchangeCommand(protocol(), {kCmdIdentification}, &length);
    // The text ends two bytes before the copied data does.
    identification_ = answerText(a, length - 3);
}

void COrvBase::readCommandTable() {
    std::uint8_t length = 0;
    const Answer a = exchangeCommand(protocol(), {kCmdCommandTable}, &length);
    commandTable_ = answerText(a, length - 1);
}

void COrvBase::allMotors(bool on) {
    // Unlike in the probe, a missing answer is not caught here and reaches the caller as an
    // exception.
    exchangeCommand(protocol(), {kCmdAllMotors, bit(on), bit(on)});
}

void COrvBase::readUFlags() {
    const Answer a = exchangeCommand(protocol(), {kCmdUFlags, 0x00, 0x00});
    // The flags are inverted: a cleared bit means true. An answer byte of 0x20 gives uFlag1_ true
    // and uFlag2_ false.
    uFlag1_ = (a[2] & kUFlag1Bit) == 0;
    uFlag2_ = (a[2] & kUFlag2Bit) == 0;
}

void COrvBase::setUOutputs(bool out1, bool out2) {
    CCplBase& wire = protocol();
    exchangeCommand(wire, {kCmdUFlags, 0x00, out1 ? kUOut1On : kUOut1Off});
    // Each output is recorded only after its own exchange, so if the second one throws, uOut1_ is
    // already new and uOut2_ still holds the old state.
    uOut1_ = out1;
    exchangeCommand(wire, {kCmdUFlags, 0x00, out2 ? kUOut2On : kUOut2Off});
    uOut2_ = out2;
}

void COrvBase::sendCommandC7(std::uint8_t value, bool flag) {
    exchangeCommand(protocol(), {kCmdC7, value, bit(flag)});
}

void COrvBase::sendCommandCC(bool flag) { exchangeCommand(protocol(), {kCmdCC, 0x01, bit(flag)}); }

void COrvBase::sendCommandS5(std::int16_t value) {
    exchangeCommand(protocol(), {kCmdSetMaster, 0x05, highByte(value), lowByte(value), 0x00, 0x00});
}
