#pragma once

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

    bool init(COrvBase& base, std::uint8_t slvID, CCplBase& protocol);

    /// Local setters: nothing is sent.
    /// @throw std::invalid_argument when the range gives no 32-bit encoder range
    void setInitialParameters(double angleOffset, double angleRange, std::int32_t encodersPerCycle,
                              std::int32_t encoderOffset, std::int32_t rotationDirection);
    void setCalibrationParameters(bool enable, std::int16_t order, std::int32_t dir,
                                  std::int32_t mcf, std::int32_t encoderPositionAfter);
    void setCalibrated(bool flag) { calibration_.calibrated = flag; }
    void setTolerance(std::int32_t counts) { tolerance_ = counts; }
    void setNmp(bool flag) { nmp_ = flag; }
    void setScp(const MotorScp& scp) { scp_ = scp; }
    void setDyl(const MotorDyl& dyl) { dyl_ = dyl; }

    /// Parameter commands.
    /// @throw ParameterWritingException("APS"/"TPS") when the motor refuses
    void sendAPS(const MotorPositionCommand& cmd);
    void sendTPS(const MotorPositionCommand& cmd);
    /// @throw ParameterReadingException("PVP"/"SCP"/"DYL"/"SFW") when refused
    void recvPVP();
    void recvSCP();
    void recvDYL();
    void recvSFW();
    /// Written, read back and compared, at most three times.
    /// @throw WrongParameterException("SCP"/"DYL") after three mismatches
    void sendSCP(const MotorScp& scp);
    void sendDYL(const MotorDyl& dyl);
    void setControllerGains(std::uint8_t kspeed, std::uint8_t kpos, std::uint8_t kI);
    void setPwmLimits(std::uint8_t positive, std::uint8_t negative);
    /// Only the low bytes go out; the full values are kept.
    void setSpeedLimits(std::int16_t positive, std::int16_t negative);
    void setAccelerationLimit(std::uint8_t acceleration);
    void setCrashLimit(std::int32_t value);
    void setCrashLimitLin(std::int32_t value);
    void sendG(std::int16_t p1, std::int16_t p2, std::int16_t p3, std::int16_t p4,
               std::int16_t p5, std::int16_t p6);
    /// @throw std::invalid_argument for more than 16 values (nothing sent)
    void sendL(std::int16_t a, std::int16_t b, const std::vector<std::int16_t>& values);

    /// Motion.
    /// @throw MotorOutOfRangeException outside [encoderMin, encoderMax] (nothing
    ///        sent); what sendTPS and waitFor throw
    void moveToEncoder(std::int32_t target, bool wait, std::int32_t tolerance, std::int32_t timeout);
    void moveToAngle(double degrees, bool wait, std::int32_t tolerance, std::int32_t timeout);
    void moveByEncoder(std::int32_t delta, bool wait, std::int32_t tolerance, std::int32_t timeout);
    void moveBackByEncoder(std::int32_t delta, bool wait, std::int32_t tolerance,
                           std::int32_t timeout);
    /// Polls every 200 ms. Mode 0: within tolerance of target; 1: status 88;
    /// 2: status not 152; others never. A timeout below 1 has no limit.
    /// @throw MotorCrashException (status 40, tested first), MotorTimeoutException
    void waitFor(std::int32_t target, std::int32_t tolerance, std::int32_t mode,
                 std::int32_t timeout);
    /// Freezes the motor where it stands.
    void unblock();
    void setTarget(std::int32_t target);
    void setTargetAngle(double degrees);
    void clearTarget() { targetPending_ = false; }
    bool angleInRange(double radians) const;
    bool encoderInRange(std::int32_t position) const;

    /// Accessors.
    COrvBase& base() const;
    CCplBase& protocol() const;
    std::uint8_t slvID() const { return slvID_; }
    const MotorPositionCommand& aps() const { return aps_; }
    const MotorPositionCommand& tps() const { return tps_; }
    const MotorScp& scp() const { return scp_; }
    const MotorDyl& dyl() const { return dyl_; }
    const MotorPvp& pvp() const { return pvp_; }
    const MotorSfw& sfw() const { return sfw_; }
    const MotorCalibration& calibration() const { return calibration_; }
    std::int32_t encoderMin() const { return encoderMin_; }
    std::int32_t encoderMax() const { return encoderMax_; }
    std::int32_t tolerance() const { return tolerance_; }
    std::int32_t encoderOffset() const { return encoderOffset_; }
    std::int32_t encodersPerCycle() const { return encodersPerCycle_; }
    double angleOffset() const { return angleOffset_; }
    double angleRange() const { return angleRange_; }
    std::int32_t rotationDirection() const { return rotationDirection_; }
    double angleEnd() const { return angleEnd_; }
    bool targetPending() const { return targetPending_; }
    bool nmp() const { return nmp_; }
    ZVK::JointParameters jointParameters() const;

    /// The robot base's all-motor reads store their results here.
    void setStatus(std::int32_t status) { pvp_.status = status; }
    void setPosition(std::int16_t position) { pvp_.position = position; }

private:
    /// @throw std::logic_error before init
    void requireInit() const;
    bool scpMatches(const MotorScp& sent) const;
    bool dylMatches(const MotorDyl& sent) const;

    COrvBase* base_ = nullptr;      ///< borrowed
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
