#pragma once

#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "jorvane/robot/CMotBase.h"
#include "jorvane/robot/CSctBase.h"
#include "jorvane/common/CancelCheck.h"
#include "jorvane/robot/Descriptions.h"
#include "jorvane/transport/CCplBase.h"

/// The robot as the library sees it: its description, its motors and sensor
/// controllers (owned), and the commands for the master controller or for all
/// motors at once. The protocol is borrowed and must outlive the base.
class COrvBase {
public:
    COrvBase() = default;
    virtual ~COrvBase() = default;

    COrvBase(const COrvBase&) = delete;
    COrvBase& operator=(const COrvBase&) = delete;

    /// Builds the motors and sensor controllers and probes the motor kind: the
    /// one command it sends. An answer sets every motor's nmp flag, a read
    /// time-out clears them; other exchange errors propagate, leaving the base
    /// as it was.
    /// @throw std::invalid_argument for counts that do not match their arrays
    ///        or a sens_count outside 0 to 16, before anything is sent
    virtual bool create(GeneralDescription general, MotorGroup motorGroup,
                        SensorControllerGroup sensorControllerGroup, EffectorDescription effector,
                        CCplBase& protocol);

    void getMasterFirmware(std::int16_t& version, std::int16_t& revision) const;

    /// @throw std::out_of_range for more motors than the answer holds (12 / 6),
    ///        before sending
    void readAllStatus();
    void readAllPositions();
    void unblockAll();
    /// The group move of motors 0 to 4.
    /// @throw std::out_of_range with fewer than five motors, before sending
    void sendGroupMove();
    /// @throw ParameterReadingException("ECH") when the answer is not 'z'
    void echo();
    void readMasterFirmware();
    void readIdentification();
    void readCommandTable();
    void allMotors(bool on);
    void readUFlags();
    void setUOutputs(bool out1, bool out2);
    void sendCommandC7(std::uint8_t value, bool flag);
    void sendCommandCC(bool flag);
    void sendCommandS5(std::int16_t value);

    const GeneralDescription& general() const { return general_; }
    const EffectorDescription& effector() const { return effector_; }
    std::int16_t motorCount() const { return static_cast<std::int16_t>(motors_.size()); }
    /// @throw std::out_of_range for an index outside the array
    CMotBase& motor(int index) const;
    std::int16_t sensorControllerCount() const {
        return static_cast<std::int16_t>(sensorControllers_.size());
    }
    CSctBase& sensorController(int index) const;
    /// @throw std::logic_error before create
    CCplBase& protocol() const;

    std::uint8_t masterFirmwareVersion() const { return masterFirmwareVersion_; }
    std::uint8_t masterFirmwareRevision() const { return masterFirmwareRevision_; }
    const std::string& identification() const { return identification_; }
    const std::string& commandTable() const { return commandTable_; }
    bool uFlag1() const { return uFlag1_; }
    bool uFlag2() const { return uFlag2_; }
    bool uOut1() const { return uOut1_; }
    bool uOut2() const { return uOut2_; }
    std::uint8_t echoAnswer() const { return echoAnswer_; }

    /// Asked by every wait of the motors and of the arm above them.
    void setCancelCheck(std::function<bool()> check) { cancelCheck_.set(std::move(check)); }
    const jorvane::CancelCheck& cancelCheck() const { return cancelCheck_; }

private:
    GeneralDescription general_;
    std::uint8_t masterFirmwareVersion_ = 0;
    std::uint8_t masterFirmwareRevision_ = 0;
    std::string identification_;
    std::string commandTable_;
    bool uFlag1_ = false;
    bool uFlag2_ = false;
    bool uOut1_ = false;
    bool uOut2_ = false;
    std::uint8_t echoAnswer_ = 0;
    MotorGroup motorGroup_;
    std::vector<std::unique_ptr<CMotBase>> motors_;
    SensorControllerGroup sensorControllerGroup_;
    std::vector<std::unique_ptr<CSctBase>> sensorControllers_;
    EffectorDescription effector_;
    CCplBase* protocol_ = nullptr;  ///< borrowed
    std::int16_t mfwVersion_ = 0;
    std::int16_t mfwRevision_ = 0;
    jorvane::CancelCheck cancelCheck_;
};
