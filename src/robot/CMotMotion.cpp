// Motion of one motor: moves, increments, waits and the freeze.

#include <cstdlib>

#include "jorvane/common/Exception.h"
#include "jorvane/common/Timer.h"
#include "jorvane/kinematics/JointParameters.h"
#include "jorvane/robot/CMotBase.h"
#include "jorvane/robot/COrvBase.h"
#include "robot/WireFormat.h"

namespace {

// One status read per period and motor; a shorter period notices arrival sooner but puts more
// traffic on the shared protocol.
constexpr std::int32_t kMotorPollPeriodMs = 200;
constexpr std::uint8_t kCmdPosition = 0x43;  // 'C'

// Values of waitFor's mode argument. Any other value has no success condition there.
constexpr std::int32_t kWaitForArrival = 0;
constexpr std::int32_t kWaitForRestState = 1;
constexpr std::int32_t kWaitToLeaveMoving = 2;

}  // namespace

void CMotBase::moveToEncoder(std::int32_t target, bool wait, std::int32_t tolerance,
                             std::int32_t timeout) {
    // The full 32-bit target is checked, so one that would wrap on the 16-bit
    // wire is refused whenever the range lies within 16 bits.
    if (!encoderInRange(target)) {
        throw MotorOutOfRangeException();
    }
    // Checked before tps_ is touched, so an uninitialised motor keeps its old target.
    requireInit();
    tps_.mcf = MCF_ON;
    tps_.position = robotwire::low16(target);
    const MotorPositionCommand command = tps_;
    sendTPS(command);
    if (wait) {
        waitFor(target, tolerance, kWaitForArrival, timeout);
    }
}

void CMotBase::moveToAngle(double degrees, bool wait, std::int32_t tolerance,
                           std::int32_t timeout) {
    // The angle is converted first, so the range test applies to the resulting encoder value and
    // not to the angle.
    moveToEncoder(ZVK::angleToEncoder(ZVK::degreesToRadians(degrees), jointParameters()), wait,
                  tolerance, timeout);
}

// The increment counts from the position just read, not from the last target: at 1000, a delta of
// 200 aims for 1200 even if an earlier move was to end elsewhere.
void CMotBase::moveByEncoder(std::int32_t delta, bool wait, std::int32_t tolerance,
                             std::int32_t timeout) {
    recvPVP();
    const std::int64_t target = std::int64_t{pvp_.position} + delta;
    // Beyond 32 bits it cannot lie in the range; checked here so it never wraps.
    if (target < encoderMin_ || target > encoderMax_) {
        throw MotorOutOfRangeException();
    }
    moveToEncoder(static_cast<std::int32_t>(target), wait, tolerance, timeout);
}

void CMotBase::moveBackByEncoder(std::int32_t delta, bool wait, std::int32_t tolerance,
                                 std::int32_t timeout) {
    recvPVP();
    // Subtracts in 64 bits instead of calling moveByEncoder with -delta, since the smallest 32-bit
    // value has no 32-bit negation.
    const std::int64_t target = std::int64_t{pvp_.position} - delta;
    if (target < encoderMin_ || target > encoderMax_) {
        throw MotorOutOfRangeException();
    }
    moveToEncoder(static_cast<std::int32_t>(target), wait, tolerance, timeout);
}

// Polls until the mode's condition holds. Each round checks for cancellation, reads the state,
// tests for a crash and only then for success, so a crashed motor is never reported as arrived.
// The time limit is tested between rounds, so a round already begun can still succeed after it.
void CMotBase::waitFor(std::int32_t target, std::int32_t tolerance, std::int32_t mode,
                       std::int32_t timeout) {
    requireInit();
    CTimer limit(timeout);
    limit.start();
    const jorvane::CancelCheck& cancel = base().cancelCheck();
    while (!limit.expired()) {
        CTimer period(kMotorPollPeriodMs);
        // Started before the exchange, so the time spent on the read counts towards the period.
        period.start();
        cancel.throwIfCancelled();
        recvPVP();
        if (pvp_.status == kMotorStatusCrashed) {
            throw MotorCrashException();
        }
        bool done = false;
        switch (mode) {
            case kWaitForArrival:
                // The comparison is strict: with target 5000 and tolerance 100, 4901 has arrived
                // and 4900 has not. A tolerance of 0 can never be met. Widening first keeps the
                // difference from overflowing.
                done = std::llabs(std::int64_t{target} - pvp_.position) < tolerance;
                break;
            case kWaitForRestState:
                done = pvp_.status == kMotorStatusWaitMode1;
                break;
            case kWaitToLeaveMoving:
                done = pvp_.status != kMotorStatusWaitMode2;
                break;
            default:
                break;  // waits for a crash or the time-out only
        }
        if (done) {
            return;
        }
        cancel.waitForRest(period);
    }
    throw MotorTimeoutException();
}

void CMotBase::unblock() {
    // The freeze command carries a position, so the current one is read first and sent as the
    // target.
    recvPVP();
    robotwire::exchangeCommand(protocol(),
                               {kCmdPosition, slvID_, static_cast<std::uint8_t>(MCF_FREEZE),
                                robotwire::highByte(pvp_.position),
                                robotwire::lowByte(pvp_.position)});
    aps_.mcf = MCF_FREEZE;
}

// Only records the target and marks it pending; COrvBase::sendGroupMove sends it later.
void CMotBase::setTarget(std::int32_t target) {
    tps_.position = robotwire::low16(target);
    targetPending_ = true;
}

void CMotBase::setTargetAngle(double degrees) {
    setTarget(ZVK::angleToEncoder(ZVK::degreesToRadians(degrees), jointParameters()));
}

bool CMotBase::angleInRange(double radians) const {
    return angleOffset_ <= radians && radians <= angleEnd_;
}

// Both ends belong to the range. The limits were sorted when they were set, so this holds for
// either rotation direction.
bool CMotBase::encoderInRange(std::int32_t position) const {
    return encoderMin_ <= position && position <= encoderMax_;
}
