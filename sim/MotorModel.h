#pragma once

#include <array>
#include <cstdint>
#include <optional>

#include "sim/VirtualArm.h"

namespace orvsim {

// One motor module: its stored parameters and its motion between two
// mechanical stops. Positions are kept in physical counts; the encoder reads
// physical + offset, which a position declaration changes. The reading is
// 32 bits wide inside the motor and its low 16 bits go on the wire; a 16-bit
// target is taken sign-extended in the same 32-bit frame.
class MotorModel {
public:
    MotorModel(const MotorSetup& setup, double countsPerSpeedUnit, double countsPerAccelUnit);

    std::uint8_t slaveId() const { return slaveId_; }

    // 'C' with slave ID + 128: the present position is declared to read
    // position. Flag 0 leaves the motor idle, 8 and 24 make it hold there.
    void declarePosition(std::int16_t position, int flag);
    // 'C' with the slave ID: 0 idles the motor, 8 freezes it where it stands,
    // 24 sends it towards target.
    void commandTarget(std::int16_t target, int flag);
    void allOff();
    void allOn();  // holds where it stands
    void crash();
    void setObstacle(std::optional<std::int32_t> encoder);
    // A soft stop that stalls the motor without a crash (an object in the
    // gripper); in encoder counts, reached coming from `from`.
    void setContact(std::optional<std::int32_t> encoder, std::int32_t from);
    void teleport(std::int32_t encoder);

    // Moves the simulated clock on by dt seconds.
    void advance(double dt);

    int status() const;
    std::int32_t encoder() const;
    std::int16_t wirePosition() const { return static_cast<std::int16_t>(encoder()); }
    std::int16_t wireVelocity() const;  // speed-limit units, away from zero while moving
    std::uint8_t pwm() const;
    bool touching() const { return stalledOnContact_; }
    MotorSnapshot snapshot() const;

    // Parameter store, in the bytes the 'K' command carries from index 2 on;
    // both kinds read them back at 'V' 1 bytes 3..11.
    std::array<std::uint8_t, 9> scp{};
    std::uint8_t accelLimit = 0;
    std::uint8_t decelLimit = 0;
    std::int16_t positiveSpeedLimit = 0;
    std::int16_t negativeSpeedLimit = 0;
    std::uint8_t currentLimit = 0;

private:
    enum class Mode { kIdle, kHold, kMove };

    double toPhysical(std::int32_t encoder) const;
    void step(double h);

    std::uint8_t slaveId_;
    int movingStatus_;
    double lowerStop_;
    double upperStop_;
    double countsPerSpeedUnit_;
    double countsPerAccelUnit_;

    double physical_;
    double velocity_ = 0.0;  // counts per second
    std::int64_t offset_;
    std::int32_t target_ = 0;  // encoder frame
    int flag_ = 0;
    Mode mode_ = Mode::kIdle;
    bool crashed_ = false;
    bool stalled_ = false;
    bool stalledOnContact_ = false;
    // Encoder frame, so they keep meaning what they meant after a declaration.
    std::optional<std::int32_t> obstacle_;
    std::optional<std::int32_t> contact_;
    std::int32_t contactFrom_ = 0;
};

}  // namespace orvsim
