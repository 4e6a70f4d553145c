#pragma once

#include <array>
#include <cstdint>

// Motor command flags, obeyed together with a position.
constexpr std::int32_t MCF_OFF = 0;
constexpr std::int32_t MCF_FREEZE = 8;
constexpr std::int32_t MCF_ON = 24;

// Status values the waits interpret.
constexpr std::int32_t kMotorStatusCrashed = 40;
constexpr std::int32_t kMotorStatusWaitMode1 = 88;
constexpr std::int32_t kMotorStatusWaitMode2 = 152;

// The "APS" and "TPS" records.
struct MotorPositionCommand {
    std::int32_t mcf = 0;  // only its low byte is sent
    std::int16_t position = 0;
};

// Static controller parameters, "SCP". Fields without "_nmp" serve the motor
// kind whose nmp flag is clear, the "_nmp" fields the other kind.
struct MotorScp {
    std::uint8_t maxppwm = 0;
    std::uint8_t maxnpwm = 0;
    std::uint8_t kP = 0;
    std::uint8_t kI = 0;
    std::uint8_t kD = 0;
    std::uint8_t kARW = 0;
    std::uint8_t kP_speed = 0;
    std::uint8_t kI_speed = 0;
    std::uint8_t kD_speed = 0;
    std::uint8_t maxppwm_nmp = 0;
    std::uint8_t maxnpwm_nmp = 0;
    std::uint8_t kspeed_nmp = 0;
    std::uint8_t kpos_nmp = 0;
    std::uint8_t kI_nmp = 0;
    std::int32_t crash_limit_nmp = 0;      // sent as 16 bits
    std::int32_t crash_limit_lin_nmp = 0;  // sent as 16 bits
};

// Dynamic limits, "DYL".
struct MotorDyl {
    std::uint8_t maxaccel = 0;
    std::uint8_t maxdecel = 0;
    std::int16_t minpos = 0;  // kept, never sent
    std::int16_t maxpspeed = 0;
    std::int16_t maxnspeed = 0;
    std::uint8_t maxcurr = 0;
    std::uint8_t maxaccel_nmp = 0;
    std::int16_t maxpspeed_nmp = 0;
    std::int16_t maxnspeed_nmp = 0;
    std::uint8_t maxcurr_nmp = 0;
};

// The motor's reported state, "PVP".
struct MotorPvp {
    std::int32_t status = 0;  // 0 to 255
    std::int16_t position = 0;
    std::int16_t velocity = 0;
    std::uint8_t pwm = 0;
};

// Slave firmware, "SFW": five bytes as the motor sends them.
struct MotorSfw {
    std::array<std::uint8_t, 5> bytes{};
};

struct MotorCalibration {
    bool enable = false;
    std::int16_t order = 0;
    std::int32_t dir = 0;  // 0: towards rising counts ("DIR_POSITIVE"), 1: falling
    std::int32_t mcf = 0;  // flag sent with the position set at the stop
    std::int32_t encoderPositionAfter = 0;
    bool calibrated = false;
};
