#include <cstdint>
#include <stdexcept>
#include <string>

#include "arm/SettingsRestore.h"
#include "jorvane/arm/CArmControl.h"
#include "jorvane/common/Timer.h"
#include "jorvane/robot/COrvBase.h"

namespace {

constexpr std::int32_t kDirPositive = 0;
constexpr std::int32_t kDirNegative = 1;

// The motor is told it stands near one end of the 16-bit range and sent
// towards the other, so the stop comes long before the target.
constexpr std::int16_t kDeclaredBeforePositiveSearch = -31000;
constexpr std::int16_t kPositiveSearchTarget = 32000;
constexpr std::int16_t kDeclaredBeforeNegativeSearch = 31000;
constexpr std::int16_t kNegativeSearchTarget = -32000;

// Search settings of the "_nmp" motors of a six-motor arm.
constexpr int kSearchSettingsMotorCount = 6;
constexpr std::uint8_t kSearchPwmLimit = 50;
constexpr std::uint8_t kSearchAcceleration = 1;
constexpr std::int16_t kSearchSpeed = 25;

constexpr std::int32_t kStandstillPollMs = 300;
// Stands for the reading before the first, so that a single reading of -100
// already counts as two that add up to zero.
constexpr std::int32_t kVelocityBeforeFirstReading = 100;
constexpr std::int32_t kFinalMoveTolerance = 100;

MotorPositionCommand positionCommand(std::int32_t flag, std::int16_t position) {
    MotorPositionCommand command;
    command.mcf = flag;
    command.position = position;
    return command;
}

// Gentle enough to stall against the stop without a crash.
void applySearchSettings(CMotBase& motor, const MotorScp& scp) {
    motor.setPwmLimits(kSearchPwmLimit, kSearchPwmLimit);
    motor.setControllerGains(scp.kspeed_nmp, scp.kpos_nmp, scp.kI_nmp);
    motor.setCrashLimit(scp.crash_limit_nmp);
    motor.setCrashLimitLin(scp.crash_limit_lin_nmp);
    motor.setAccelerationLimit(kSearchAcceleration);
    motor.setSpeedLimits(kSearchSpeed, kSearchSpeed);
}

void restoreConfiguredSettings(CMotBase& motor, const MotorScp& scp, const MotorDyl& dyl) {
    motor.setPwmLimits(scp.maxppwm_nmp, scp.maxnpwm_nmp);
    motor.setControllerGains(scp.kspeed_nmp, scp.kpos_nmp, scp.kI_nmp);
    motor.setCrashLimit(scp.crash_limit_nmp);
    motor.setCrashLimitLin(scp.crash_limit_lin_nmp);
    motor.setAccelerationLimit(dyl.maxaccel_nmp);
    motor.setSpeedLimits(dyl.maxpspeed_nmp, dyl.maxnspeed_nmp);
}

// Ends when two consecutive velocity readings add up to exactly zero.
void waitForStandstill(CMotBase& motor) {
    const jorvane::CancelCheck& cancel = motor.base().cancelCheck();
    CTimer period(kStandstillPollMs);
    period.start();
    motor.recvPVP();
    std::int32_t previous = kVelocityBeforeFirstReading;
    while (previous + motor.pvp().velocity != 0) {
        previous = motor.pvp().velocity;
        cancel.waitForRest(period);
        period.start();
        motor.recvPVP();
    }
}

// Declares the motor near one end of the 16-bit range, sends it towards the
// other, and declares position 0 where it comes to rest.
void searchForStop(CMotBase& motor, std::int32_t dir) {
    if (dir == kDirPositive) {
        motor.sendAPS(positionCommand(MCF_FREEZE, kDeclaredBeforePositiveSearch));
        motor.sendTPS(positionCommand(MCF_ON, kPositiveSearchTarget));
    } else {
        motor.sendAPS(positionCommand(MCF_FREEZE, kDeclaredBeforeNegativeSearch));
        motor.sendTPS(positionCommand(MCF_ON, kNegativeSearchTarget));
    }
    waitForStandstill(motor);
    motor.sendAPS(positionCommand(MCF_FREEZE, 0));
}

}  // namespace

void CArmControl::calibrateAllMotors(const CalibrationProgress& progress) {
    // Calibration writes the records whose layout depends on the motor kind.
    requireMotorKind();
    const int count = motorCount();
    for (int i = 0; i < count; ++i) {
        CMotBase& m = robotBase_->motor(i);
        m.sendAPS(positionCommand(MCF_ON, 0));
        // Its position no longer means anything: a run that ends early must
        // not leave a motor of an earlier run flagged calibrated.
        m.setCalibrated(false);
    }
    for (int order = 0; order < count; ++order) {
        for (int i = 0; i < count; ++i) {
            CMotBase& m = robotBase_->motor(i);
            if (m.calibration().order != order) {
                continue;
            }
            m.setCalibrated(false);
            // Copies: the search's settings change the motor's own records,
            // and the restore needs the configured values.
            const MotorCalibration calibration = m.calibration();
            const MotorScp scp = m.scp();
            const MotorDyl dyl = m.dyl();
            calibrateMotor(i, calibration, scp, dyl, progress);
            m.setCalibrated(true);
            break;
        }
    }
}

void CArmControl::calibrateMotor(int motor, const MotorCalibration& calibration,
                                 const MotorScp& scp, const MotorDyl& dyl) {
    calibrateMotor(motor, calibration, scp, dyl, {});
}

void CArmControl::calibrateMotor(int motor, const MotorCalibration& calibration,
                                 const MotorScp& scp, const MotorDyl& dyl,
                                 const CalibrationProgress& progress) {
    CMotBase& m = motorAt(motor);
    requireMotorKind();
    const auto report = [&](CalibrationStep step) {
        if (progress) {
            progress(motor, step);
        }
    };
    if (!calibration.enable) {
        report(CalibrationStep::kSkipped);
        return;
    }
    report(CalibrationStep::kSearchingStop);
    findMechanicalStop(motor, calibration.dir, scp, dyl);
    m.sendAPS(positionCommand(calibration.mcf, static_cast<std::int16_t>(m.encoderOffset())));
    report(CalibrationStep::kMovingToStart);
    m.moveToEncoder(calibration.encoderPositionAfter, true, kFinalMoveTolerance, -1);
    report(CalibrationStep::kDone);
}

void CArmControl::findMechanicalStop(int motor, std::int32_t dir, const MotorScp& scp,
                                     const MotorDyl& dyl) {
    CMotBase& m = motorAt(motor);
    requireMotorKind();
    if (dir != kDirPositive && dir != kDirNegative) {
        // The motor would never be started and the standstill wait would
        // take whatever it stood at for the stop.
        throw std::invalid_argument("findMechanicalStop: direction " + std::to_string(dir) +
                                    " is neither 0 nor 1");
    }
    // Callers may hand in the motor's own records, which the settings below
    // overwrite.
    const MotorScp configuredScp = scp;
    const MotorDyl configuredDyl = dyl;
    const bool searchSettings = motorCount() == kSearchSettingsMotorCount && m.nmp();
    if (!searchSettings) {
        m.sendSCP(configuredScp);
        m.sendDYL(configuredDyl);
        searchForStop(m, dir);
        return;
    }

    // A search that ends early leaves its motor driving towards a target
    // beyond the stop: it is held where it stands before its limits go back
    // up, so that it never meets the stop at full power.
    bool stopFound = false;
    jorvane::SettingsRestore restoreSettings([&] {
        if (!stopFound) {
            holdMotor(motor);
        }
        restoreConfiguredSettings(m, configuredScp, configuredDyl);
    });
    applySearchSettings(m, configuredScp);
    searchForStop(m, dir);
    stopFound = true;
    restoreSettings.done();
}
