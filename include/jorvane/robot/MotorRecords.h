#pragma once

/// @file
/// The parameter records a motor module exchanges, as the library keeps them.

#include <array>
#include <cstdint>

/// @name Motor command flags, obeyed together with a position.
/// @{
constexpr std::int32_t MCF_OFF = 0;     ///< the motor is switched off
constexpr std::int32_t MCF_FREEZE = 8;  ///< the motor holds where it stands
constexpr std::int32_t MCF_ON = 24;     ///< the motor drives to the position
/// @}

/// @name Status values the waits interpret.
/// @{
constexpr std::int32_t kMotorStatusCrashed = 40;     ///< the motor hit something; waits throw
constexpr std::int32_t kMotorStatusWaitMode1 = 88;   ///< what wait mode 1 waits for
constexpr std::int32_t kMotorStatusWaitMode2 = 152;  ///< what wait mode 2 waits to end
/// @}

/// The "APS" and "TPS" records.
struct MotorPositionCommand {
    std::int32_t mcf = 0;       ///< command flag (MCF_OFF, ...); only its low byte is sent
    std::int16_t position = 0;  ///< encoder counts
};

/// Static controller parameters, "SCP", in the firmware's own units. Fields
/// without "_nmp" serve the motor kind whose nmp flag is clear, the "_nmp"
/// fields the other kind.
struct MotorScp {
    std::uint8_t maxppwm = 0;              ///< PWM limit towards rising counts
    std::uint8_t maxnpwm = 0;              ///< PWM limit towards falling counts
    std::uint8_t kP = 0;                   ///< position controller, proportional gain
    std::uint8_t kI = 0;                   ///< position controller, integral gain
    std::uint8_t kD = 0;                   ///< position controller, derivative gain
    std::uint8_t kARW = 0;                 ///< anti-reset-windup gain
    std::uint8_t kP_speed = 0;             ///< speed controller, proportional gain
    std::uint8_t kI_speed = 0;             ///< speed controller, integral gain
    std::uint8_t kD_speed = 0;             ///< speed controller, derivative gain
    std::uint8_t maxppwm_nmp = 0;          ///< PWM limit towards rising counts
    std::uint8_t maxnpwm_nmp = 0;          ///< PWM limit towards falling counts
    std::uint8_t kspeed_nmp = 0;           ///< speed controller gain
    std::uint8_t kpos_nmp = 0;             ///< position controller gain
    std::uint8_t kI_nmp = 0;               ///< integral gain
    std::int32_t crash_limit_nmp = 0;      ///< crash detection limit; sent as 16 bits
    std::int32_t crash_limit_lin_nmp = 0;  ///< linear crash detection limit; sent as 16 bits
};

/// Dynamic limits, "DYL", in the firmware's own units.
struct MotorDyl {
    std::uint8_t maxaccel = 0;       ///< acceleration limit
    std::uint8_t maxdecel = 0;       ///< deceleration limit
    std::int16_t minpos = 0;         ///< kept, never sent
    std::int16_t maxpspeed = 0;      ///< speed limit towards rising counts
    std::int16_t maxnspeed = 0;      ///< speed limit towards falling counts
    std::uint8_t maxcurr = 0;        ///< current limit
    std::uint8_t maxaccel_nmp = 0;   ///< acceleration limit
    std::int16_t maxpspeed_nmp = 0;  ///< speed limit towards rising counts
    std::int16_t maxnspeed_nmp = 0;  ///< speed limit towards falling counts
    std::uint8_t maxcurr_nmp = 0;    ///< current limit
};

/// The motor's reported state, "PVP".
struct MotorPvp {
    std::int32_t status = 0;    ///< status byte, 0 to 255 (kMotorStatusCrashed, ...)
    std::int16_t position = 0;  ///< encoder counts
    std::int16_t velocity = 0;  ///< firmware units
    std::uint8_t pwm = 0;       ///< present PWM output
};

/// Slave firmware, "SFW": five bytes as the motor sends them.
struct MotorSfw {
    std::array<std::uint8_t, 5> bytes{};  ///< the answer's bytes, unchanged
};

/// How and whether a motor is calibrated, from its "[CALIBRATION]" entries.
struct MotorCalibration {
    bool enable = false;     ///< false: calibration skips the motor
    std::int16_t order = 0;  ///< place in the calibration sequence, 0 first
    std::int32_t dir = 0;    ///< 0: towards rising counts ("DIR_POSITIVE"), 1: falling
    std::int32_t mcf = 0;    ///< flag sent with the position set at the stop
    std::int32_t encoderPositionAfter = 0;  ///< counts the motor goes to once calibrated
    bool calibrated = false;                ///< set once the motor has been calibrated or skipped
};
