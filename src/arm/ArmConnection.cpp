/*
 * Opens a serial line to the arm and builds on it, in this order, the device, an optional wrapper
 * around it, the CRC protocol and the arm object, all held by one connection. openLine stops after
 * the protocol, so that createArm can add the arm later; open does both in one call. A LineAddress
 * selects the device by port number or by path.
 */
#include "jorvane/arm/ArmConnection.h"

#include <cstdlib>
#include <stdexcept>
#include <utility>

#include "jorvane/transport/ArmLine.h"

namespace jorvane {

LineAddress LineAddress::port(int number) {
    if (number < 0 || number > 9) {
        throw std::invalid_argument("serial port must be 0 to 9, not " + std::to_string(number));
    }
    LineAddress where;
    where.portNumber = number;
    return where;
}

LineAddress LineAddress::device(std::string path) {
    LineAddress where;
    where.devicePath = std::move(path);
    return where;
}

std::string LineAddress::describe() const {
    // A negative number marks an address given by path; 0 is a real port.
    if (portNumber < 0) {
        return devicePath;
    }
    const std::string name = portName(portNumber);
    const std::string path = CCdlCOM::devicePathOf(portNumber);
    if (mapped()) {
        return name + " (" + path + " from " + mappingVariable() + ")";
    }
    return path == name ? name : name + " (" + path + ")";
}

std::string LineAddress::mappingVariable() const {
    return portNumber < 0 ? std::string() : "JORVANE_" + portName(portNumber);
}

bool LineAddress::mapped() const {
    if (portNumber < 0) {
        return false;
    }
    const char* value = std::getenv(mappingVariable().c_str());
    // A variable set to an empty text counts as not set.
    return value != nullptr && *value != '\0';
}

ArmConnection::ArmConnection(LineAddress where) : address_(std::move(where)) {}

ArmConnection::~ArmConnection() = default;

std::unique_ptr<ArmConnection> ArmConnection::openLine(const LineAddress& where) {
    return openLine(where, DeviceWrapper{});
}

std::unique_ptr<ArmConnection> ArmConnection::openLine(const LineAddress& where,
                                                       const DeviceWrapper& wrap) {
    std::unique_ptr<ArmConnection> connection(new ArmConnection(where));
    SerialPortDescription line = kArmLine;
    if (where.portNumber >= 0) {
        line.port = where.portNumber;
        connection->device_ = std::make_unique<CCdlCOM>(line);
    } else {
        connection->device_ = std::make_unique<CCdlCOM>(line, where.devicePath);
    }
    // Empty when the shorter overload was called; wrapper_ is then left unassigned.
    if (wrap) {
        connection->wrapper_ = wrap(*connection->device_);
    }
    connection->protocol_ = std::make_unique<CCplSerialCRC>();
    // The result is stored rather than thrown on, so the caller gets a connection even if the
    // firmware stayed silent.
    connection->firmwareAnswered_ =
        connection->protocol_->init(connection->line(), kMasterBusAddress);
    return connection;
}

std::unique_ptr<ArmConnection> ArmConnection::open(const LineAddress& where,
                                                   const std::string& configFile) {
    return open(where, configFile, DeviceWrapper{});
}

std::unique_ptr<ArmConnection> ArmConnection::open(const LineAddress& where,
                                                   const std::string& configFile,
                                                   const DeviceWrapper& wrap) {
    std::unique_ptr<ArmConnection> connection = openLine(where, wrap);
    // If this throws, the local connection is destroyed and the caller gets nothing.
    connection->createArm(configFile);
    return connection;
}

void ArmConnection::createArm(const std::string& configFile) {
    createArm(configFile, CArmControl::MotorKindProbe::kAtCreation);
}

void ArmConnection::createArm(const std::string& configFile, CArmControl::MotorKindProbe probe) {
    // Replacing the arm would leave references handed out by arm() dangling.
    if (arm_) {
        throw std::logic_error("ArmConnection::createArm: the arm exists already");
    }
    auto arm = std::make_unique<CArmControl>();
    arm->createFromConfigFile(configFile.c_str(), *protocol_, probe);
    // Stored only after the configuration has loaded: if that throws, arm_ stays null, arm() keeps
    // refusing and createArm may be called again.
    arm_ = std::move(arm);
}

CArmControl& ArmConnection::arm() {
    if (!arm_) {
        throw std::logic_error("ArmConnection::arm: no arm created on " + address_.describe());
    }
    return *arm_;
}

}  // namespace jorvane
