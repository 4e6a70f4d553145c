/*
 * Carries out an arm's moves and reads on its motors: single motors, the gripper, a five-motor
 * group move from stored targets, and moves of the whole arm. Calls that name a motor go through
 * motorAt; loops over the arm's own motors use robotBase_ directly. Moves that wait send their
 * targets first, then read the motors back and compare the position reached with the one
 * commanded, until arrival, a time-out, a crash or a cancel. Angles are checked to be finite
 * before they are converted or sent.
 */
#include <algorithm>
#include <cmath>
#include <cstdint>
#include <cstdlib>
#include <limits>
#include <stdexcept>
#include <string>
#include <vector>

#include "arm/SettingsRestore.h"
#include "jorvane/arm/CArmControl.h"
#include "jorvane/common/Exception.h"
#include "jorvane/common/Timer.h"
#include "jorvane/kinematics/JointParameters.h"

namespace {

constexpr std::int32_t kAngleMoveTolerance = 100;
// moveMotorBy's limit is a time limit; the tolerance is this fixed one.
constexpr std::int32_t kIncrementTolerance = 100;
constexpr std::int32_t kArmArrivalTolerance = 100;
constexpr std::int32_t kArmPollPeriodMs = 300;
constexpr int kGroupMoveMotors = 5;
// Floor for the scaled speeds of a synchronised move: a motor with a very short way would
// otherwise be scaled to 0 or close to it.
constexpr std::int16_t kMinimumSynchronisedSpeed = 10;
// Limit of one motor's wait; the waits run one after another, so the whole move can take longer
// than this.
constexpr std::int32_t kSynchronisedWaitMs = 5000;

// A NaN or an infinity must never become a target.
void requireFinite(double value, const char* operation) {
    if (!std::isfinite(value)) {
        throw std::invalid_argument(std::string(operation) + ": angle is not finite");
    }
}

// The read comes first so that the command carries the position the motor has now. Without it the
// frame would name the position of some earlier read, which may lie far from where the motor
// stands.
void sendFlagAtPresentPosition(CMotBase& motor, std::int32_t flag) {
    motor.recvPVP();
    MotorPositionCommand command;
    command.mcf = flag;
    command.position = motor.pvp().position;
    motor.sendTPS(command);
}

// Compares the position last commanded with the one last read, and reads nothing itself: the
// caller refreshes the positions first. Both are widened to 32 bits before the subtraction.
std::int32_t positionError(const CMotBase& motor) {
    return std::abs(static_cast<std::int32_t>(motor.tps().position) -
                    static_cast<std::int32_t>(motor.pvp().position));
}

}  // namespace

// --- Positions and limits ---------------------------------------------------

std::int32_t CArmControl::readMotorEncoder(int motor, bool refresh) {
    // Without a refresh this is the position of the latest read, however old.
    CMotBase& m = motorAt(motor);
    if (refresh) {
        m.recvPVP();
    }
    return m.pvp().position;
}

// Writes until either the range or the motors run out, and returns the end of what it wrote. A
// range longer than the arm keeps its remaining elements as they were.
std::vector<std::int32_t>::iterator CArmControl::readAllEncodersInto(
    std::vector<std::int32_t>::iterator first, std::vector<std::int32_t>::iterator last,
    bool refresh) {
    if (refresh) {
        robotBase_->readAllPositions();
    }
    const int count = motorCount();
    for (int i = 0; first != last && i < count; ++i, ++first) {
        *first = robotBase_->motor(i).pvp().position;
    }
    return first;
}

std::vector<std::int32_t> CArmControl::readAllEncoders(bool refresh) {
    std::vector<std::int32_t> encoders(static_cast<std::size_t>(motorCount()), 0);
    readAllEncodersInto(encoders.begin(), encoders.end(), refresh);
    return encoders;
}

// Gives the limit of the positive direction only; the setters in this class set both directions
// alike.
std::int16_t CArmControl::motorVelocityLimit(int motor) const {
    return motorAt(motor).dyl().maxpspeed_nmp;
}

std::uint8_t CArmControl::motorAccelerationLimit(int motor) const {
    return motorAt(motor).dyl().maxaccel_nmp;
}

bool CArmControl::isMotorAngleInRange(int motor, double radians) const {
    return motorAt(motor).angleInRange(radians);
}

// --- Single-motor moves -------------------------------------------------------

void CArmControl::moveMotorToEncoder(int motor, std::int32_t target, bool wait,
                                     std::int32_t tolerance, std::int32_t timeout) {
    motorAt(motor).moveToEncoder(target, wait, tolerance, timeout);
}

void CArmControl::moveMotorByEncoder(int motor, std::int32_t delta, bool wait,
                                     std::int32_t tolerance, std::int32_t timeout) {
    motorAt(motor).moveByEncoder(delta, wait, tolerance, timeout);
}

void CArmControl::moveMotorBackByEncoder(int motor, std::int32_t delta, bool wait,
                                         std::int32_t tolerance, std::int32_t timeout) {
    motorAt(motor).moveBackByEncoder(delta, wait, tolerance, timeout);
}

void CArmControl::moveMotorToDegrees(int motor, double degrees, bool wait, std::int32_t tolerance,
                                     std::int32_t timeout) {
    // The motor is looked up before the angle is checked, so a bad index is reported first when
    // both are wrong.
    CMotBase& m = motorAt(motor);
    requireFinite(degrees, "moveMotorToDegrees");
    m.moveToAngle(degrees, wait, tolerance, timeout);
}

void CArmControl::moveMotorToAngle(int motor, double radians, bool wait, std::int32_t timeout) {
    CMotBase& m = motorAt(motor);
    requireFinite(radians, "moveMotorToAngle");
    // The target comes from the motor's own joint parameters, so the same angle gives different
    // counts on different motors.
    const std::int32_t target = ZVK::angleToEncoder(radians, m.jointParameters());
    m.moveToEncoder(target, wait, kAngleMoveTolerance, timeout);
}

// The sign of the increment picks the direction: -500 becomes a move back by 500.
void CArmControl::moveMotorBy(int motor, std::int32_t delta, bool wait, std::int32_t limit) {
    CMotBase& m = motorAt(motor);
    if (delta >= 0 || delta == std::numeric_limits<std::int32_t>::min()) {
        // -INT32_MIN does not exist; the forward form reaches the same target.
        m.moveByEncoder(delta, wait, kIncrementTolerance, limit);
    } else {
        m.moveBackByEncoder(-delta, wait, kIncrementTolerance, limit);
    }
}

void CArmControl::moveMotorByAngle(int motor, double radians, bool wait, std::int32_t limit) {
    const CMotBase& m = motorAt(motor);
    requireFinite(radians, "moveMotorByAngle");
    // The part of a full turn, in counts, with the fraction cut off towards zero. At 10000 counts
    // a turn, a quarter turn gives 2500 and a negative quarter turn -2500.
    const double counts = std::trunc(m.encodersPerCycle() * radians / ZVK::kTwoPi);
    // Checked as a double, before the cast, because casting a value outside the 32-bit range is
    // undefined. The test is symmetric, so -2147483648 is refused here as well, although
    // moveMotorBy would take it.
    if (std::fabs(counts) > std::numeric_limits<std::int32_t>::max()) {
        throw std::invalid_argument("moveMotorByAngle: angle too large for an encoder increment");
    }
    moveMotorBy(motor, static_cast<std::int32_t>(counts), wait, limit);
}

void CArmControl::waitForMotor(int motor, std::int32_t target, std::int32_t tolerance,
                               std::int32_t mode, std::int32_t timeout) {
    motorAt(motor).waitFor(target, tolerance, mode, timeout);
}

// --- Gripper ------------------------------------------------------------------

void CArmControl::moveGripperOpen(bool wait, std::int32_t tolerance) {
    // An arm without a gripper is no error: the call does nothing. Without this test the last
    // joint would move instead, since the gripper is taken to be the last motor.
    if (!gripperIsPresent_) {
        return;
    }
    motorAt(motorCount() - 1).moveToEncoder(gripperOpenEncoders_, wait, tolerance, 0);
}

void CArmControl::moveGripperClosed(bool wait, std::int32_t tolerance) {
    if (!gripperIsPresent_) {
        return;
    }
    motorAt(motorCount() - 1).moveToEncoder(gripperCloseEncoders_, wait, tolerance, 0);
}

// --- Speed and acceleration limits --------------------------------------------

void CArmControl::setMotorVelocityLimit(int motor, std::int16_t velocity) {
    motorAt(motor).setSpeedLimits(velocity, velocity);
}

void CArmControl::setAllVelocityLimits(std::int16_t velocity) {
    for (int i = 0; i < motorCount(); ++i) {
        robotBase_->motor(i).setSpeedLimits(velocity, velocity);
    }
}

void CArmControl::setMotorAccelerationLimit(int motor, std::uint8_t acceleration) {
    motorAt(motor).setAccelerationLimit(acceleration);
}

void CArmControl::setAllAccelerationLimits(std::uint8_t acceleration) {
    for (int i = 0; i < motorCount(); ++i) {
        robotBase_->motor(i).setAccelerationLimit(acceleration);
    }
}

// --- Motor command flags at the present position ------------------------------

void CArmControl::holdMotor(int motor) { sendFlagAtPresentPosition(motorAt(motor), MCF_FREEZE); }

void CArmControl::holdAllMotors() {
    for (int i = 0; i < motorCount(); ++i) {
        sendFlagAtPresentPosition(robotBase_->motor(i), MCF_FREEZE);
    }
}

void CArmControl::activateMotor(int motor) { sendFlagAtPresentPosition(motorAt(motor), MCF_ON); }

void CArmControl::deactivateMotor(int motor) { sendFlagAtPresentPosition(motorAt(motor), MCF_OFF); }

void CArmControl::deactivateAllMotors() {
    for (int i = 0; i < motorCount(); ++i) {
        sendFlagAtPresentPosition(robotBase_->motor(i), MCF_OFF);
    }
}

// --- Group move of stored targets ---------------------------------------------

void CArmControl::setMotorTarget(int motor, std::int32_t target) {
    motorAt(motor).setTarget(target);
}

void CArmControl::setMotorTargetDegrees(int motor, double degrees) {
    CMotBase& m = motorAt(motor);
    requireFinite(degrees, "setMotorTargetDegrees");
    m.setTargetAngle(degrees);
}

void CArmControl::setMotorTolerance(int motor, std::int32_t counts) {
    motorAt(motor).setTolerance(counts);
}

void CArmControl::clearMotorTargets() {
    for (int i = 0; i < motorCount(); ++i) {
        robotBase_->motor(i).clearTarget();
    }
}

void CArmControl::moveToStoredTargets(bool wait, std::int32_t timeout) {
    // The wait below indexes motors 0 to 4 without a check of its own, so a smaller arm is refused
    // before anything is sent.
    if (motorCount() < kGroupMoveMotors) {
        throw std::out_of_range("moveToStoredTargets: the group move needs five motors");
    }
    // The group move sends the speed limit of the motor kind.
    requireMotorKind();
    robotBase_->sendGroupMove();
    if (!wait) {
        return;
    }
    CTimer timer(timeout);
    timer.start();
    // No pause between rounds: the five state reads pace the loop.
    for (;;) {
        // Asked once a round, before the reads, so a cancelled move ends here with its targets
        // still stored.
        robotBase_->cancelCheck().throwIfCancelled();
        bool allArrived = true;
        for (int i = 0; i < kGroupMoveMotors; ++i) {
            CMotBase& m = robotBase_->motor(i);
            m.recvPVP();
            // A motor with no pending target counts as arrived. An error equal to the tolerance
            // does not: with a tolerance of 100, 99 has arrived and 100 has not.
            if (m.targetPending() && positionError(m) >= m.tolerance()) {
                allArrived = false;
            }
        }
        if (allArrived) {
            // Targets are cleared only on arrival. The time-out below, like a cancel, throws
            // without clearing them.
            for (int i = 0; i < kGroupMoveMotors; ++i) {
                robotBase_->motor(i).clearTarget();
            }
            return;
        }
        // Tested after the arrival check, so a round that finds every motor arrived succeeds even
        // when the time has just run out.
        if (timer.expired()) {
            throw MotorTimeoutException();
        }
    }
}

// --- Whole-arm moves ----------------------------------------------------------

void CArmControl::moveAllMotorsToEncoders(std::vector<std::int32_t>::const_iterator first,
                                          std::vector<std::int32_t>::const_iterator last, bool wait,
                                          std::int32_t timeout) {
    const int count = motorCount();
    // Each motor gets its own command without waiting, so they move at the same time. A shorter
    // range leaves the remaining motors uncommanded, and targets beyond the motor count are
    // ignored.
    for (int i = 0; first != last && i < count; ++i, ++first) {
        robotBase_->motor(i).moveToEncoder(*first, false, kArmArrivalTolerance, 0);
    }
    if (!wait) {
        return;
    }
    CTimer timer(timeout);
    timer.start();
    CTimer period(kArmPollPeriodMs);
    for (;;) {
        period.start();
        // Both reads belong to each round: the positions feed the error, the status feeds the
        // crash test.
        robotBase_->readAllPositions();
        robotBase_->readAllStatus();
        // Every motor takes part, also those this call did not command.
        bool allArrived = true;
        for (int i = 0; i < count; ++i) {
            const CMotBase& m = robotBase_->motor(i);
            // A crash ends the wait at once, even if motors with a lower index have arrived;
            // waiting on would only end in a time-out.
            if (m.pvp().status == kMotorStatusCrashed) {
                throw MotorCrashException();
            }
            // Measured against each motor's last commanded position, not against this call's
            // range, which may be shorter than the arm.
            if (positionError(m) >= kArmArrivalTolerance) {
                allArrived = false;
            }
        }
        if (allArrived) {
            return;
        }
        // Waits out only what the reads have left of the 300 ms period, and a cancel can end that
        // wait.
        robotBase_->cancelCheck().waitForRest(period);
        if (timer.expired()) {
            throw MotorTimeoutException();
        }
    }
}

void CArmControl::moveAllMotorsToEncoders(const std::vector<std::int32_t>& targets, bool wait,
                                          std::int32_t timeout) {
    moveAllMotorsToEncoders(targets.begin(), targets.end(), wait, timeout);
}

void CArmControl::moveAllMotorsSynchronised(const std::vector<std::int32_t>& targets,
                                            std::int16_t velocity, std::uint8_t acceleration,
                                            std::int32_t tolerance) {
    const int count = motorCount();
    // Refused before any limit is changed or any motor moves. Targets beyond the motor count are
    // ignored.
    if (targets.size() < static_cast<std::size_t>(count)) {
        throw std::out_of_range("moveAllMotorsSynchronised: fewer targets than motors");
    }

    // Kept in 64 bits: two 32-bit positions can lie further apart than 32 bits can hold, and the
    // speed scaling below multiplies these distances.
    std::vector<std::int64_t> distances(static_cast<std::size_t>(count), 0);
    std::int64_t largest = 0;
    for (int i = 0; i < count; ++i) {
        CMotBase& m = robotBase_->motor(i);
        // Fresh positions are needed here, because the distances decide the speed of each motor.
        m.recvPVP();
        distances[i] = std::llabs(static_cast<std::int64_t>(m.pvp().position) - targets[i]);
        largest = std::max(largest, distances[i]);
    }

    // The limits go back however the move ends: a time-out, a crash or a
    // cancelled wait leaves no motor at its scaled speed.
    std::vector<std::int16_t> remembered;
    // Holds the earlier speeds in motor order, and is declared before the restore object that
    // refers to it, so that it is still there when the restore runs during unwinding.
    remembered.reserve(static_cast<std::size_t>(count));
    jorvane::SettingsRestore restoreSpeeds([this, &remembered] {
        for (std::size_t i = 0; i < remembered.size(); ++i) {
            robotBase_->motor(static_cast<int>(i)).setSpeedLimits(remembered[i], remembered[i]);
        }
    });
    for (int i = 0; i < count; ++i) {
        CMotBase& m = robotBase_->motor(i);
        // Remembered before the limit changes. If a later motor throws, the list covers the motors
        // changed so far and the restore stops at its end.
        remembered.push_back(m.dyl().maxpspeed_nmp);
        std::int16_t speed = kMinimumSynchronisedSpeed;
        // With every motor on its target already, the largest distance is 0 and there is nothing
        // to divide by; all motors then take the minimum speed.
        if (largest > 0) {
            // Speeds in proportion to distance let the motors arrive together. At velocity 100
            // with distances 2000, 500 and 100, the speeds are 100, 25 and 5, and the 5 is raised
            // to 10. The result does not exceed velocity, so it fits 16 bits again.
            const std::int64_t scaled = velocity * distances[i] / largest;
            if (scaled > kMinimumSynchronisedSpeed) {
                speed = static_cast<std::int16_t>(scaled);
            }
        }
        m.setSpeedLimits(speed, speed);
        m.setAccelerationLimit(acceleration);
    }

    // Starts only after every motor has its scaled limit; a motor sent off earlier would set out
    // at its old speed.
    for (int i = 0; i < count; ++i) {
        robotBase_->motor(i).moveToEncoder(targets[i], false, kArmArrivalTolerance, 0);
    }
    // The motors are moving together by now, so the waits may follow one another: a motor that
    // arrived during an earlier wait has nothing left to wait for.
    for (int i = 0; i < count; ++i) {
        robotBase_->motor(i).waitFor(targets[i], tolerance, 0, kSynchronisedWaitMs);
    }
    // Reached only when every motor has arrived; the exceptional ways out leave the restore to the
    // object's destructor.
    restoreSpeeds.done();
}

// --- Commands handed on -------------------------------------------------------

void CArmControl::unblockAll() { robotBase_->unblockAll(); }

void CArmControl::allMotorsOn() { robotBase_->allMotors(true); }

void CArmControl::allMotorsOff() { robotBase_->allMotors(false); }

void CArmControl::sendCommandC7(std::uint8_t value, bool flag) {
    robotBase_->sendCommandC7(value, flag);
}

void CArmControl::sendCommandCC(bool flag) { robotBase_->sendCommandCC(flag); }

void CArmControl::sendCommandS5(std::int16_t value) { robotBase_->sendCommandS5(value); }

void CArmControl::sendMotorG(int motor, std::int16_t p1, std::int16_t p2, std::int16_t p3,
                             std::int16_t p4, std::int16_t p5, std::int16_t p6) {
    motorAt(motor).sendG(p1, p2, p3, p4, p5, p6);
}

void CArmControl::sendMotorL(int motor, std::int16_t a, std::int16_t b,
                             const std::vector<std::int16_t>& values) {
    motorAt(motor).sendL(a, b, values);
}

void CArmControl::sendMotorL(int motor, std::int16_t a, std::int16_t b, std::int16_t v1,
                             std::int16_t v2, std::int16_t v3, std::int16_t v4, std::int16_t v5,
                             std::int16_t v6, std::int16_t v7, std::int16_t v8, std::int16_t v9,
                             std::int16_t v10, std::int16_t v11, std::int16_t v12, std::int16_t v13,
                             std::int16_t v14, std::int16_t v15, std::int16_t v16) {
    sendMotorL(motor, a, b,
               {v1, v2, v3, v4, v5, v6, v7, v8, v9, v10, v11, v12, v13, v14, v15, v16});
}
