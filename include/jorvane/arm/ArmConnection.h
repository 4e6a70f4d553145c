#pragma once

/// @file
/// The arm's line, protocol and arm, opened together.
#include <functional>
#include <memory>
#include <string>

#include "jorvane/arm/CArmControl.h"
#include "jorvane/transport/CCdlCOM.h"
#include "jorvane/transport/CCplSerialCRC.h"

namespace jorvane {

/// Where the arm's serial line is: port n (0 to 9, the device named by
/// `$JORVANE_COM<n>`, else `/dev/ttyS<n>`) or an explicit device path.
struct LineAddress {
    /// @throw std::invalid_argument for a port outside 0 to 9
    static LineAddress port(int number);
    /// An explicit device path; nothing is checked until it is opened.
    static LineAddress device(std::string path);

    int portNumber = -1;     ///< -1 when a path is given
    std::string devicePath;  ///< empty when a port is given

    /// "COM3 (/dev/ttyUSB0 from JORVANE_COM3)", "COM3 (/dev/ttyS3)" or the path.
    std::string describe() const;
    /// The environment variable that names a port's device, "JORVANE_COM3";
    /// empty for a device path.
    std::string mappingVariable() const;
    /// True when that variable is set (and not empty).
    bool mapped() const;
};

/// A working arm: the serial device, the CRC protocol over it and the arm
/// over that, owned together and destroyed arm first, device last.
///
///   auto connection = jorvane::ArmConnection::open(jorvane::LineAddress::port(3), "orvane5W.cfg");
///   connection->arm().calibrateAllMotors();
class ArmConnection {
public:
    /// Puts a device of the caller's between the protocol and the serial port
    /// (a recorder, a tap); it forwards to the port it is given.
    using DeviceWrapper = std::function<std::unique_ptr<CCdlBase>(CCdlCOM& port)>;

    /// Opens the line (57600 bit/s 8N1, 300 ms for an answer) and starts the
    /// protocol with the master controller's firmware query 'B' on bus address
    /// 24. No arm yet: createArm() follows, or the protocol is used alone.
    /// @throw CannotOpenPortException, CannotGetSetPortAttributesException,
    ///        std::invalid_argument for a bad port, the query's exchange errors
    static std::unique_ptr<ArmConnection> openLine(const LineAddress& where);
    /// The same with the protocol over wrap(port); an empty wrap is openLine().
    /// @throw as openLine, and what wrap throws
    static std::unique_ptr<ArmConnection> openLine(const LineAddress& where,
                                                   const DeviceWrapper& wrap);
    /// openLine(), then createArm(configFile).
    /// @throw as both
    static std::unique_ptr<ArmConnection> open(const LineAddress& where,
                                               const std::string& configFile);
    /// openLine(where, wrap), then createArm(configFile).
    /// @throw as both
    static std::unique_ptr<ArmConnection> open(const LineAddress& where,
                                               const std::string& configFile,
                                               const DeviceWrapper& wrap);

    /// Destroys the arm first and the device last; sends nothing.
    ~ArmConnection();
    ArmConnection(const ArmConnection&) = delete;
    ArmConnection& operator=(const ArmConnection&) = delete;

    /// Reads the configuration and creates the arm over the protocol; sends
    /// only the motor-kind probe. On failure no arm is kept.
    /// @throw std::logic_error when an arm exists; ConfigFileOpenException and
    ///        the reader's exceptions; exchange errors
    void createArm(const std::string& configFile);
    /// The same with the motor-kind probe deferred: nothing at all is sent.
    /// @throw as createArm, but no exchange errors
    void createArm(const std::string& configFile, CArmControl::MotorKindProbe probe);

    /// True once createArm() has succeeded.
    bool hasArm() const { return arm_ != nullptr; }
    /// @throw std::logic_error without an arm
    CArmControl& arm();
    /// The protocol over the line, for commands of the caller's own.
    CCplSerialCRC& protocol() { return *protocol_; }
    /// The serial port itself.
    CCdlCOM& device() { return *device_; }
    /// What the protocol talks through: the wrapper when there is one.
    CCdlBase& line() { return wrapper_ ? *wrapper_ : static_cast<CCdlBase&>(*device_); }
    /// Where the line was opened.
    const LineAddress& address() const { return address_; }
    /// False when the master's firmware answer was not 'b': the protocol then
    /// takes the oldest firmware's status length, and the arm may still work.
    bool firmwareAnswered() const { return firmwareAnswered_; }

private:
    explicit ArmConnection(LineAddress where);

    LineAddress address_;
    bool firmwareAnswered_ = false;
    /// Declared so that the arm is destroyed first and the device last.
    std::unique_ptr<CCdlCOM> device_;
    std::unique_ptr<CCdlBase> wrapper_;
    std::unique_ptr<CCplSerialCRC> protocol_;
    std::unique_ptr<CArmControl> arm_;
};

}  // namespace jorvane
