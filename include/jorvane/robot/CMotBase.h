#pragma once

/// @file
/// One motor module of the arm.

#include <cstdint>
#include <vector>

#include "jorvane/kinematics/JointParameters.h"
#include "jorvane/robot/MotorRecords.h"
#include "jorvane/transport/CCplBase.h"

class COrvBase;

/// One motor module on the arm's bus, addressed by its slave ID. Keeps its
/// parameter records as last sent or read. Exchange failures of the protocol
/// propagate from every command; a command before init throws std::logic_error.
class CMotBase {
public:
    CMotBase() = default;
    virtual ~CMotBase() = default;

    CMotBase(const CMotBase&) = delete;
    CMotBase& operator=(const CMotBase&) = delete;

    /// Binds the motor to its base, slave ID and protocol (all borrowed); sends
    /// nothing and returns true.
    bool init(COrvBase& base, std::uint8_t slvID, CCplBase& protocol);

    /// @name Local setters: nothing is sent
    /// @{

    /// The joint's geometry (angles in radians); sets the encoder range.
    /// @throw std::invalid_argument when the range gives no 32-bit encoder range
    void setInitialParameters(double angleOffset, double angleRange, std::int32_t encodersPerCycle,
                              std::int32_t encoderOffset, std::int32_t rotationDirection);
    /// The calibration entries; the motor counts as not calibrated again.
    void setCalibrationParameters(bool enable, std::int16_t order, std::int32_t dir,
                                  std::int32_t mcf, std::int32_t encoderPositionAfter);
    /// Marks the motor calibrated or not.
    void setCalibrated(bool flag) { calibration_.calibrated = flag; }
    /// The arrival tolerance in counts kept for callers.
    void setTolerance(std::int32_t counts) { tolerance_ = counts; }
    /// The motor kind: which fields of the records the commands use.
    void setNmp(bool flag) { nmp_ = flag; }
    /// The controller parameters kept as if read.
    void setScp(const MotorScp& scp) { scp_ = scp; }
    /// The dynamic limits kept as if read.
    void setDyl(const MotorDyl& dyl) { dyl_ = dyl; }
    /// @}

    /// @name Parameter commands
    /// @{

    /// Sets the actual position: declares the motor to stand at cmd.position.
    /// @throw ParameterWritingException("APS") when the motor refuses
    void sendAPS(const MotorPositionCommand& cmd);
    /// Sets the target position: the motor drives there as cmd.mcf says.
    /// @throw ParameterWritingException("TPS") when the motor refuses
    void sendTPS(const MotorPositionCommand& cmd);
    /// Reads status, position, velocity and PWM into pvp().
    /// @throw ParameterReadingException("PVP") when refused
    void recvPVP();
    /// Reads the controller parameters of the motor's kind into scp().
    /// @throw ParameterReadingException("SCP") when refused
    void recvSCP();
    /// Reads the dynamic limits of the motor's kind into dyl().
    /// @throw ParameterReadingException("DYL") when refused
    void recvDYL();
    /// Reads the slave firmware bytes into sfw().
    /// @throw ParameterReadingException("SFW") when refused
    void recvSFW();
    /// Writes the controller parameters, reads them back and compares, at
    /// most three times.
    /// @throw WrongParameterException("SCP") after three mismatches
    void sendSCP(const MotorScp& scp);
    /// Writes the dynamic limits, reads them back and compares, at most three
    /// times.
    /// @throw WrongParameterException("DYL") after three mismatches
    void sendDYL(const MotorDyl& dyl);
    /// Sets the speed, position and integral gains of both motor kinds.
    void setControllerGains(std::uint8_t kspeed, std::uint8_t kpos, std::uint8_t kI);
    /// Sets the PWM limits towards rising and falling counts.
    void setPwmLimits(std::uint8_t positive, std::uint8_t negative);
    /// Sets the speed limits towards rising and falling counts. Only the low
    /// bytes go out; the full values are kept.
    void setSpeedLimits(std::int16_t positive, std::int16_t negative);
    /// Sets the acceleration limit.
    void setAccelerationLimit(std::uint8_t acceleration);
    /// Sets the crash limit (16 bits sent).
    void setCrashLimit(std::int32_t value);
    /// Sets the linear crash limit (16 bits sent).
    void setCrashLimitLin(std::int32_t value);
    /// Sends command 'G' with six 16-bit values.
    void sendG(std::int16_t p1, std::int16_t p2, std::int16_t p3, std::int16_t p4, std::int16_t p5,
               std::int16_t p6);
    /// Sends command 'L' with a, b and up to 16 values.
    /// @throw std::invalid_argument for more than 16 values (nothing sent)
    void sendL(std::int16_t a, std::int16_t b, const std::vector<std::int16_t>& values);
    /// @}

    /// @name Motion
    /// Timeouts in ms; wait polls with waitFor() in mode 0.
    /// @{

    /// Drives to target counts, waiting for arrival within tolerance if wait.
    /// @throw MotorOutOfRangeException outside [encoderMin, encoderMax] (nothing
    ///        sent); what sendTPS and waitFor throw
    void moveToEncoder(std::int32_t target, bool wait, std::int32_t tolerance,
                       std::int32_t timeout);
    /// moveToEncoder() to the joint angle in degrees.
    void moveToAngle(double degrees, bool wait, std::int32_t tolerance, std::int32_t timeout);
    /// moveToEncoder() to the present position (read first) plus delta.
    /// @throw MotorOutOfRangeException for a target outside the range
    void moveByEncoder(std::int32_t delta, bool wait, std::int32_t tolerance, std::int32_t timeout);
    /// moveToEncoder() to the present position (read first) minus delta.
    /// @throw MotorOutOfRangeException for a target outside the range
    void moveBackByEncoder(std::int32_t delta, bool wait, std::int32_t tolerance,
                           std::int32_t timeout);
    /// Polls every 200 ms. Mode 0: within tolerance of target; 1: status 88;
    /// 2: status not 152; others never. A timeout below 1 has no limit.
    /// @throw MotorCrashException (status 40, tested first), MotorTimeoutException
    void waitFor(std::int32_t target, std::int32_t tolerance, std::int32_t mode,
                 std::int32_t timeout);
    /// Freezes the motor where it stands (reads its position first).
    void unblock();
    /// Keeps target counts for the next group move; nothing is sent.
    void setTarget(std::int32_t target);
    /// setTarget() with a joint angle in degrees.
    void setTargetAngle(double degrees);
    /// Leaves the motor out of the next group move.
    void clearTarget() { targetPending_ = false; }
    /// True for an angle in radians between angleOffset() and angleEnd().
    bool angleInRange(double radians) const;
    /// True for counts within [encoderMin(), encoderMax()].
    bool encoderInRange(std::int32_t position) const;
    /// @}

    /// @name Accessors
    /// The records hold what was last sent or read.
    /// @{

    /// @throw std::logic_error before init
    COrvBase& base() const;
    /// @throw std::logic_error before init
    CCplBase& protocol() const;
    std::uint8_t slvID() const { return slvID_; }             ///< the motor's ID on the bus
    const MotorPositionCommand& aps() const { return aps_; }  ///< last actual position set
    const MotorPositionCommand& tps() const { return tps_; }  ///< last target position
    const MotorScp& scp() const { return scp_; }              ///< controller parameters
    const MotorDyl& dyl() const { return dyl_; }              ///< dynamic limits
    const MotorPvp& pvp() const { return pvp_; }              ///< last reported state
    const MotorSfw& sfw() const { return sfw_; }              ///< slave firmware bytes
    /// The calibration entries and whether the motor is calibrated.
    const MotorCalibration& calibration() const { return calibration_; }
    std::int32_t encoderMin() const { return encoderMin_; }        ///< lowest allowed counts
    std::int32_t encoderMax() const { return encoderMax_; }        ///< highest allowed counts
    std::int32_t tolerance() const { return tolerance_; }          ///< counts, as set
    std::int32_t encoderOffset() const { return encoderOffset_; }  ///< counts at angleOffset()
    std::int32_t encodersPerCycle() const { return encodersPerCycle_; }  ///< counts per turn
    double angleOffset() const { return angleOffset_; }  ///< radians at encoderOffset()
    double angleRange() const { return angleRange_; }    ///< radians, may be negative
    std::int32_t rotationDirection() const { return rotationDirection_; }  ///< +1 or -1
    double angleEnd() const { return angleEnd_; }          ///< radians at the range's other end
    bool targetPending() const { return targetPending_; }  ///< in the next group move
    bool nmp() const { return nmp_; }                      ///< the motor kind
    /// The geometry the kinematics converts angles and counts with.
    ZVK::JointParameters jointParameters() const;
    /// @}

    /// @name The robot base's all-motor reads store their results here
    /// @{
    void setStatus(std::int32_t status) { pvp_.status = status; }          ///< into pvp().status
    void setPosition(std::int16_t position) { pvp_.position = position; }  ///< into pvp().position
    /// @}

private:
    /// @throw std::logic_error before init
    void requireInit() const;
    bool scpMatches(const MotorScp& sent) const;
    bool dylMatches(const MotorDyl& sent) const;

    COrvBase* base_ = nullptr;  ///< borrowed
    std::uint8_t slvID_ = 0;
    MotorPositionCommand aps_{};
    MotorPositionCommand tps_{};
    MotorScp scp_{};
    MotorDyl dyl_{};
    MotorPvp pvp_{};
    MotorSfw sfw_{};
    MotorCalibration calibration_{};
    std::int32_t encoderMin_ = 0;
    std::int32_t encoderMax_ = 0;
    std::int32_t tolerance_ = 0;
    std::int32_t encoderOffset_ = 0;
    std::int32_t encodersPerCycle_ = 0;
    double angleOffset_ = 0.0;
    double angleRange_ = 0.0;
    std::int32_t rotationDirection_ = 0;
    double angleEnd_ = 0.0;
    bool targetPending_ = false;
    bool nmp_ = false;
    CCplBase* protocol_ = nullptr;  ///< borrowed
};
