/*
 * Exchanges commands with one motor over a shared protocol and keeps the last known values in
 * records. init supplies the base, slave ID and protocol and must come before any exchange;
 * setInitialParameters derives the encoder range that moves are checked against. Reads reject a
 * refused answer before they touch a record, while sendSCP and sendDYL write, read back and repeat
 * until the values agree. The nmp_ flag selects one of two field sets and byte layouts, so it must
 * be right before parameters are read or written.
 */
#include "jorvane/robot/CMotBase.h"

#include <algorithm>
#include <cmath>
#include <limits>
#include <stdexcept>
#include <string>

#include "jorvane/common/Exception.h"
#include "robot/WireFormat.h"

using robotwire::Answer;
using robotwire::exchangeCommand;
using robotwire::exchangePacket;
using robotwire::highByte;
using robotwire::lowByte;
using robotwire::Packet;
using robotwire::signed16;

namespace {

// The first byte of each packet. The letter is the same byte in ASCII, which helps when reading a
// wire trace.
constexpr std::uint8_t kCmdPosition = 0x43;    // 'C'
constexpr std::uint8_t kCmdReadState = 0x44;   // 'D'
constexpr std::uint8_t kCmdG = 0x47;           // 'G'
constexpr std::uint8_t kCmdWriteScp = 0x4B;    // 'K'
constexpr std::uint8_t kCmdL = 0x4C;           // 'L'
constexpr std::uint8_t kCmdWriteDyl = 0x4F;    // 'O'
constexpr std::uint8_t kCmdSetLimit = 0x53;    // 'S'
constexpr std::uint8_t kCmdReadRecord = 0x56;  // 'V'

// Third byte of the 'V' command: selects which record the motor returns, and so how the answer
// bytes must be unpacked.
constexpr std::uint8_t kRecordScp = 0x01;
constexpr std::uint8_t kRecordDyl = 0x02;
constexpr std::uint8_t kRecordSfw = 0x20;

// Third byte of the 'S' command: selects which limit the bytes after it set.
constexpr std::uint8_t kSetGains = 0x01;
constexpr std::uint8_t kSetPwm = 0x02;
constexpr std::uint8_t kSetSpeed = 0x03;
constexpr std::uint8_t kSetAccel = 0x04;
constexpr std::uint8_t kSetCrash = 0x05;
constexpr std::uint8_t kSetCrashLin = 0x06;

// The actual-position form of 'C' addresses the slave ID plus 128.
constexpr int kActualPositionAddressBit = 128;

// Some firmware reads back a PWM limit of 70 whatever was written.
constexpr std::uint8_t kPwmReadBackDefault = 70;

// Counts the first write too, so a parameter set is sent at most three times before
// WrongParameterException.
constexpr int kWriteAttempts = 3;
// Sixteen values of two bytes after the six header bytes fill packet bytes 6 to 37.
constexpr std::size_t kMaxLValues = 16;

// Byte 1 of an answer is zero when the motor did not accept the command. Only meaningful for
// commands sent to a single motor; the all-motors read carries data in that byte.
bool refused(const Answer& answer) { return answer[1] == 0; }

// With 50 sent, a read-back of 50 or 70 counts as written, while 60 does not and leads to another
// attempt.
bool pwmMatches(std::uint8_t readBack, std::uint8_t sent) {
    return readBack == sent || readBack == kPwmReadBackDefault;
}

}  // namespace

// Stores addresses only and sends nothing. The motor owns neither object, so both must outlive it
// and stay at the same address.
bool CMotBase::init(COrvBase& base, std::uint8_t slvID, CCplBase& protocol) {
    base_ = &base;
    slvID_ = slvID;
    protocol_ = &protocol;
    return true;
}

// Turns use before init into a logic_error instead of a null dereference; base() and protocol()
// both go through it.
void CMotBase::requireInit() const {
    if (protocol_ == nullptr || base_ == nullptr) {
        throw std::logic_error("motor used before init");
    }
}

COrvBase& CMotBase::base() const {
    requireInit();
    return *base_;
}

CCplBase& CMotBase::protocol() const {
    requireInit();
    return *protocol_;
}

// Derives the encoder limits from the angle range. Everything is checked before the first member
// is assigned, so a throw leaves the old parameters complete. For half a turn at 51200 encoders
// per cycle the span is 25600; from offset 31000 with direction 1 the end is 5400, giving limits
// 5400 and 31000. Direction -1 gives 56600 as the end, and the limits become 31000 and 56600.
void CMotBase::setInitialParameters(double angleOffset, double angleRange,
                                    std::int32_t encodersPerCycle, std::int32_t encoderOffset,
                                    std::int32_t rotationDirection) {
    const double span = std::trunc(angleRange / ZVK::kTwoPi * encodersPerCycle);
    constexpr double kInt32Min = std::numeric_limits<std::int32_t>::min();
    constexpr double kInt32Max = std::numeric_limits<std::int32_t>::max();
    // Must precede the cast below: converting a NaN or a value too large for the integer type is
    // undefined behaviour.
    if (!std::isfinite(angleOffset) || !std::isfinite(span) || span < kInt32Min ||
        span > kInt32Max) {
        throw std::invalid_argument("motor angle range gives no encoder range");
    }
    const auto t = static_cast<std::int64_t>(span);
    // Computed in 64 bits, where the product of two 32-bit values and the added offset still fit,
    // so the range test sees the true end and not a wrapped one.
    const std::int64_t end = std::int64_t{encoderOffset} - std::int64_t{rotationDirection} * t;
    if (end < std::numeric_limits<std::int32_t>::min() ||
        end > std::numeric_limits<std::int32_t>::max()) {
        throw std::invalid_argument("motor encoder range exceeds 32 bits");
    }

    angleOffset_ = angleOffset;
    angleRange_ = angleRange;
    encodersPerCycle_ = encodersPerCycle;
    encoderOffset_ = encoderOffset;
    rotationDirection_ = rotationDirection;
    angleEnd_ = angleOffset + angleRange;
    const auto e = static_cast<std::int32_t>(end);
    // The end lies below or above the offset depending on the rotation direction and the sign of
    // the range; sorting the two here lets range checks ignore both.
    encoderMin_ = std::min(encoderOffset, e);
    encoderMax_ = std::max(encoderOffset, e);
}

void CMotBase::setCalibrationParameters(bool enable, std::int16_t order, std::int32_t dir,
                                        std::int32_t mcf, std::int32_t encoderPositionAfter) {
    calibration_.enable = enable;
    calibration_.order = order;
    calibration_.dir = dir;
    calibration_.mcf = mcf;
    calibration_.encoderPositionAfter = encoderPositionAfter;
    // New parameters void an earlier calibration, so the flag is cleared even when the values are
    // unchanged.
    calibration_.calibrated = false;
}

// Bundles the joint's values for the conversion functions in ZVK, which work without access to the
// motor. It is a copy, so a later setInitialParameters does not reach one already handed out.
ZVK::JointParameters CMotBase::jointParameters() const {
    ZVK::JointParameters p;
    p.angleOffset = angleOffset_;
    p.angleEnd = angleEnd_;
    p.encodersPerCycle = encodersPerCycle_;
    p.encoderOffset = encoderOffset_;
    p.rotationDirection = rotationDirection_;
    return p;
}

void CMotBase::sendAPS(const MotorPositionCommand& cmd) {
    // The mask keeps the sum in one byte: ID 1 becomes 129, and ID 200 gives 328, which is sent as
    // 72.
    const auto address = static_cast<std::uint8_t>((slvID_ + kActualPositionAddressBit) & 0xFF);
    const Answer answer =
        exchangeCommand(protocol(), {kCmdPosition, address, lowByte(cmd.mcf),
                                     highByte(cmd.position), lowByte(cmd.position)});
    if (refused(answer)) {
        throw ParameterWritingException("APS");
    }
    // Recorded only once the motor has accepted the command, so after a refusal aps_ still holds
    // the previous one.
    aps_ = cmd;
}

void CMotBase::sendTPS(const MotorPositionCommand& cmd) {
    const Answer answer =
        exchangeCommand(protocol(), {kCmdPosition, slvID_, lowByte(cmd.mcf), highByte(cmd.position),
                                     lowByte(cmd.position)});
    if (refused(answer)) {
        throw ParameterWritingException("TPS");
    }
    tps_ = cmd;
}

// Refreshes status, position, velocity and PWM from a single answer, so the four values belong
// together. The move and wait methods rely on this read for the current position.
void CMotBase::recvPVP() {
    const Answer a = exchangeCommand(protocol(), {kCmdReadState, slvID_});
    if (refused(a)) {
        throw ParameterReadingException("PVP");
    }
    pvp_.status = a[2];
    pvp_.position = signed16(a[3], a[4]);
    pvp_.velocity = signed16(a[5], a[6]);
    pvp_.pwm = a[7];
}

void CMotBase::recvSCP() {
    const Answer a = exchangeCommand(protocol(), {kCmdReadRecord, slvID_, kRecordScp});
    if (refused(a)) {
        throw ParameterReadingException("SCP");
    }
    // The same answer bytes mean different things for the two motor kinds: byte 5 is kspeed_nmp
    // for one and kP for the other. Only the fields of the active kind are refreshed.
    if (nmp_) {
        scp_.maxppwm_nmp = a[3];
        scp_.maxnpwm_nmp = a[4];
        scp_.kspeed_nmp = a[5];
        scp_.kpos_nmp = a[6];
        scp_.kI_nmp = a[7];
        // Read back unsigned, 0 to 65535.
        scp_.crash_limit_nmp = a[8] * 256 + a[9];
        scp_.crash_limit_lin_nmp = a[10] * 256 + a[11];
    } else {
        scp_.maxppwm = a[3];
        scp_.maxnpwm = a[4];
        scp_.kP = a[5];
        scp_.kI = a[6];
        scp_.kD = a[7];
        scp_.kARW = a[8];
        scp_.kP_speed = a[9];
        scp_.kI_speed = a[10];
        scp_.kD_speed = a[11];
    }
}

void CMotBase::recvDYL() {
    const Answer a = exchangeCommand(protocol(), {kCmdReadRecord, slvID_, kRecordDyl});
    if (refused(a)) {
        throw ParameterReadingException("DYL");
    }
    // From the speeds on, one layout runs two bytes ahead of the other: the positive limit starts
    // at byte 5 here and at byte 7 in the other branch.
    if (nmp_) {
        dyl_.maxaccel_nmp = a[3];
        dyl_.maxpspeed_nmp = signed16(a[5], a[6]);
        dyl_.maxnspeed_nmp = signed16(a[7], a[8]);
        dyl_.maxcurr_nmp = a[9];
    } else {
        dyl_.maxaccel = a[3];
        // These two are not taken from the answer. Zeroing them discards cached values, which is
        // why sendDYL stores the sent record again after a match.
        dyl_.maxdecel = 0;
        dyl_.minpos = 0;
        dyl_.maxpspeed = signed16(a[7], a[8]);
        dyl_.maxnspeed = signed16(a[9], a[10]);
        dyl_.maxcurr = a[11];
    }
}

void CMotBase::recvSFW() {
    const Answer a = exchangeCommand(protocol(), {kCmdReadRecord, slvID_, kRecordSfw});
    if (refused(a)) {
        throw ParameterReadingException("SFW");
    }
    // The data starts at byte 3, as in the other 'V' answers, and the size of the array decides
    // how many bytes are copied.
    for (std::size_t i = 0; i < sfw_.bytes.size(); ++i) {
        sfw_.bytes[i] = a[3 + i];
    }
}

// Compares the record just read with the one sent. The fields left out, such as kARW or the crash
// limits, do not cause a repeated write when they differ.
bool CMotBase::scpMatches(const MotorScp& sent) const {
    if (nmp_) {
        return scp_.maxppwm_nmp == sent.maxppwm_nmp && scp_.maxnpwm_nmp == sent.maxnpwm_nmp &&
               scp_.kspeed_nmp == sent.kspeed_nmp && scp_.kpos_nmp == sent.kpos_nmp &&
               scp_.kI_nmp == sent.kI_nmp;
    }
    return pwmMatches(scp_.maxppwm, sent.maxppwm) && pwmMatches(scp_.maxnpwm, sent.maxnpwm) &&
           scp_.kP == sent.kP && scp_.kI == sent.kI && scp_.kD == sent.kD &&
           scp_.kP_speed == sent.kP_speed;
}

// Leaves out maxdecel and minpos, which recvDYL sets to zero and which would otherwise make a
// write with a nonzero maxdecel look failed.
bool CMotBase::dylMatches(const MotorDyl& sent) const {
    if (nmp_) {
        return dyl_.maxaccel_nmp == sent.maxaccel_nmp && dyl_.maxpspeed_nmp == sent.maxpspeed_nmp &&
               dyl_.maxnspeed_nmp == sent.maxnspeed_nmp;
    }
    return dyl_.maxcurr == sent.maxcurr && dyl_.maxnspeed == sent.maxnspeed &&
           dyl_.maxpspeed == sent.maxpspeed;
}

// The packet is built once and repeated unchanged. The answer to the write itself is not examined;
// the read-back decides. A refused read-back throws out of the loop at once, without using up the
// remaining attempts.
void CMotBase::sendSCP(const MotorScp& scp) {
    CCplBase& wire = protocol();
    const Packet packet =
        nmp_
            ? robotwire::makePacket({kCmdWriteScp, slvID_, scp.maxppwm_nmp, scp.maxnpwm_nmp,
                                     scp.kspeed_nmp, scp.kpos_nmp, scp.kI_nmp,
                                     highByte(scp.crash_limit_nmp), lowByte(scp.crash_limit_nmp),
                                     highByte(scp.crash_limit_lin_nmp),
                                     lowByte(scp.crash_limit_lin_nmp)})
            : robotwire::makePacket({kCmdWriteScp, slvID_, scp.maxppwm, scp.maxnpwm, scp.kP, scp.kI,
                                     scp.kD, scp.kARW, scp.kP_speed, scp.kI_speed, scp.kD_speed});
    for (int attempt = 0; attempt < kWriteAttempts; ++attempt) {
        exchangePacket(wire, packet);
        recvSCP();
        if (scpMatches(scp)) {
            // Overwrites the read-back with what was sent, so a PWM limit reported as 70 is cached
            // with its intended value. After three mismatches scp_ keeps the last read-back
            // instead.
            scp_ = scp;
            return;
        }
    }
    throw WrongParameterException("SCP");
}

// Works like sendSCP. The write layout differs from the one recvDYL reads: the positive speed goes
// out in bytes 6 and 7 for both motor kinds.
void CMotBase::sendDYL(const MotorDyl& dyl) {
    CCplBase& wire = protocol();
    const Packet packet =
        nmp_ ? robotwire::makePacket({kCmdWriteDyl, slvID_, dyl.maxaccel_nmp, 0x00, 0x00, 0x00,
                                      highByte(dyl.maxpspeed_nmp), lowByte(dyl.maxpspeed_nmp),
                                      highByte(dyl.maxnspeed_nmp), lowByte(dyl.maxnspeed_nmp), 0x00,
                                      dyl.maxcurr_nmp})
             : robotwire::makePacket({kCmdWriteDyl, slvID_, dyl.maxaccel, dyl.maxdecel, 0x00, 0x00,
                                      highByte(dyl.maxpspeed), lowByte(dyl.maxpspeed),
                                      highByte(dyl.maxnspeed), lowByte(dyl.maxnspeed), 0x00,
                                      dyl.maxcurr});
    for (int attempt = 0; attempt < kWriteAttempts; ++attempt) {
        exchangePacket(wire, packet);
        recvDYL();
        if (dylMatches(dyl)) {
            dyl_ = dyl;
            return;
        }
    }
    throw WrongParameterException("DYL");
}

// Sends one short command and skips the read-back. The cached fields of both motor kinds are
// updated because the command does not depend on nmp_; they change only after the exchange
// returns, so an exception leaves them as they were.
void CMotBase::setControllerGains(std::uint8_t kspeed, std::uint8_t kpos, std::uint8_t kI) {
    exchangeCommand(protocol(), {kCmdSetLimit, slvID_, kSetGains, kspeed, kpos, kI});
    scp_.kP_speed = kspeed;
    scp_.kspeed_nmp = kspeed;
    scp_.kP = kpos;
    scp_.kpos_nmp = kpos;
    scp_.kI_nmp = kI;
}

void CMotBase::setPwmLimits(std::uint8_t positive, std::uint8_t negative) {
    exchangeCommand(protocol(), {kCmdSetLimit, slvID_, kSetPwm, positive, negative, 0x00});
    scp_.maxppwm = positive;
    scp_.maxppwm_nmp = positive;
    scp_.maxnpwm = negative;
    scp_.maxnpwm_nmp = negative;
}

void CMotBase::setSpeedLimits(std::int16_t positive, std::int16_t negative) {
    exchangeCommand(protocol(),
                    {kCmdSetLimit, slvID_, kSetSpeed, lowByte(positive), lowByte(negative), 0x00});
    dyl_.maxpspeed = positive;
    dyl_.maxpspeed_nmp = positive;
    dyl_.maxnspeed = negative;
    dyl_.maxnspeed_nmp = negative;
}

void CMotBase::setAccelerationLimit(std::uint8_t acceleration) {
    exchangeCommand(protocol(), {kCmdSetLimit, slvID_, kSetAccel, acceleration, 0x00, 0x00});
    dyl_.maxaccel = acceleration;
    dyl_.maxaccel_nmp = acceleration;
}

// The value travels as two bytes, high byte first: 300 goes out as 1 and 44. This matches recvSCP,
// which rebuilds it as 1 * 256 + 44.
void CMotBase::setCrashLimit(std::int32_t value) {
    exchangeCommand(protocol(),
                    {kCmdSetLimit, slvID_, kSetCrash, highByte(value), lowByte(value), 0x00});
    scp_.crash_limit_nmp = value;
}

void CMotBase::setCrashLimitLin(std::int32_t value) {
    exchangeCommand(protocol(),
                    {kCmdSetLimit, slvID_, kSetCrashLin, highByte(value), lowByte(value), 0x00});
    scp_.crash_limit_lin_nmp = value;
}

void CMotBase::sendG(std::int16_t p1, std::int16_t p2, std::int16_t p3, std::int16_t p4,
                     std::int16_t p5, std::int16_t p6) {
    exchangeCommand(protocol(), {kCmdG, slvID_, highByte(p1), lowByte(p1), highByte(p2),
                                 lowByte(p2), highByte(p3), lowByte(p3), highByte(p4), lowByte(p4),
                                 highByte(p5), lowByte(p5), highByte(p6), lowByte(p6)});
}

// The size is checked before anything else, so too many values are reported even on a motor
// without init, and nothing is sent.
void CMotBase::sendL(std::int16_t a, std::int16_t b, const std::vector<std::int16_t>& values) {
    if (values.size() > kMaxLValues) {
        throw std::invalid_argument("sendL takes at most 16 values, got " +
                                    std::to_string(values.size()));
    }
    CCplBase& wire = protocol();
    Packet packet =
        robotwire::makePacket({kCmdL, slvID_, highByte(a), lowByte(a), highByte(b), lowByte(b)});
    // Values follow the six header bytes, so value i occupies bytes 6 + 2 i and 7 + 2 i. An empty
    // vector sends the header's packet as it is.
    std::size_t at = 6;
    for (std::int16_t v : values) {
        packet[at++] = highByte(v);
        packet[at++] = lowByte(v);
    }
    exchangePacket(wire, packet);
}
