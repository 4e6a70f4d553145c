#pragma once

/// @file
/// The robot base: the arm's motors, sensor controllers and master controller.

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

    /// create() without the motor-kind probe: nothing is sent, and every
    /// motor's nmp flag stays clear until probeMotorKind() or setMotorKind().
    /// For opening an arm to observe it: the probe also switches every motor off.
    /// @throw as create, but never an exchange error
    void createWithoutProbe(GeneralDescription general, MotorGroup motorGroup,
                            SensorControllerGroup sensorControllerGroup,
                            EffectorDescription effector, CCplBase& protocol);
    /// The motor-kind probe of create(): 'A' 0 0, which also switches every
    /// motor off. @throw exchange errors other than a read time-out
    void probeMotorKind();
    /// Sets every motor's nmp flag as a caller knows it, without the probe.
    void setMotorKind(bool nmp);
    /// False after createWithoutProbe() until the kind is probed or set.
    bool motorKindKnown() const { return motorKindKnown_; }

    /// The protocol's master firmware version and revision, as of create().
    void getMasterFirmware(std::int16_t& version, std::int16_t& revision) const;

    /// Reads every motor's status with one 'N' command into its pvp().
    /// @throw std::out_of_range for more than 12 motors, before sending
    void readAllStatus();
    /// Reads every motor's position with one 'N' command into its pvp().
    /// @throw std::out_of_range for more than 6 motors, before sending
    void readAllPositions();
    /// Freezes every motor where it stands, one command per motor.
    void unblockAll();
    /// The group move 'P' of motors 0 to 4 to their pending targets, each at
    /// its positive speed limit.
    /// @throw std::out_of_range with fewer than five motors, before sending
    void sendGroupMove();
    /// Sends 'Z' and keeps the answer in echoAnswer().
    /// @throw ParameterReadingException("ECH") when the answer is not 'z'
    void echo();
    /// Asks the master's firmware with 'B' into masterFirmwareVersion() and
    /// masterFirmwareRevision().
    void readMasterFirmware();
    /// Reads the master's identification text 'Y' into identification().
    void readIdentification();
    /// Reads the master's command table text 'X' into commandTable().
    void readCommandTable();
    /// Switches every motor on or off at once ('A').
    void allMotors(bool on);
    /// Reads the two user input flags ('U') into uFlag1() and uFlag2().
    void readUFlags();
    /// Sets the two user outputs ('U', one command each).
    void setUOutputs(bool out1, bool out2);
    /// Sends command 0xC7 with value and flag.
    void sendCommandC7(std::uint8_t value, bool flag);
    /// Sends command 0xCC with flag.
    void sendCommandCC(bool flag);
    /// Sends the master setting 'S' 5 with value.
    void sendCommandS5(std::int16_t value);

    /// The description create() was given.
    const GeneralDescription& general() const { return general_; }
    /// The segment lengths create() was given.
    const EffectorDescription& effector() const { return effector_; }
    /// Number of motors; 0 before create().
    std::int16_t motorCount() const { return static_cast<std::int16_t>(motors_.size()); }
    /// @throw std::out_of_range for an index outside the array
    CMotBase& motor(int index) const;
    /// Number of sensor controllers; 0 before create().
    std::int16_t sensorControllerCount() const {
        return static_cast<std::int16_t>(sensorControllers_.size());
    }
    /// @throw std::out_of_range for an index outside the array
    CSctBase& sensorController(int index) const;
    /// @throw std::logic_error before create
    CCplBase& protocol() const;

    /// @name Results of the master controller's commands, 0 or empty before them
    /// @{

    /// Firmware version from readMasterFirmware().
    std::uint8_t masterFirmwareVersion() const { return masterFirmwareVersion_; }
    /// Firmware revision from readMasterFirmware().
    std::uint8_t masterFirmwareRevision() const { return masterFirmwareRevision_; }
    /// Identification text from readIdentification().
    const std::string& identification() const { return identification_; }
    /// Command table text from readCommandTable().
    const std::string& commandTable() const { return commandTable_; }
    /// User input 1 as readUFlags() found it.
    bool uFlag1() const { return uFlag1_; }
    /// User input 2 as readUFlags() found it.
    bool uFlag2() const { return uFlag2_; }
    /// User output 1 as setUOutputs() last set it.
    bool uOut1() const { return uOut1_; }
    /// User output 2 as setUOutputs() last set it.
    bool uOut2() const { return uOut2_; }
    /// The byte echo() was answered with.
    std::uint8_t echoAnswer() const { return echoAnswer_; }
    /// @}

    /// Asked by every wait of the motors and of the arm above them.
    void setCancelCheck(std::function<bool()> check) { cancelCheck_.set(std::move(check)); }
    /// The check the waits ask.
    const jorvane::CancelCheck& cancelCheck() const { return cancelCheck_; }

private:
    void build(GeneralDescription general, MotorGroup motorGroup,
               SensorControllerGroup sensorControllerGroup, EffectorDescription effector,
               CCplBase& protocol, bool probe);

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
    bool motorKindKnown_ = false;
};
