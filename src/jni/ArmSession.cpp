#include "jni/ArmSession.h"

#include <cstdlib>
#include <string>

#include "jni/JavaErrors.h"
#include "jorvane/common/Exception.h"

namespace jorvane::jni {
namespace {

constexpr const char* kConfigFileName = "orvane5W.cfg";
constexpr std::uint8_t kBusAddress = 24;
constexpr int kBaudRate = 57600;
constexpr int kReadTimeoutMs = 300;
constexpr int kConfigErrorExitStatus = -1;

SerialPortDescription armLine(int port) {
    SerialPortDescription description;
    description.port = port;
    description.baudRate = kBaudRate;
    description.dataBits = 8;
    description.parity = 'N';
    description.stopBits = 1;
    description.readTimeout = kReadTimeoutMs;
    description.writeTimeout = 0;
    return description;
}

// Failures of the serial device and of the protocol's CRC check.
bool isLineFailure(const Exception& e) {
    return dynamic_cast<const DeviceReadException*>(&e) != nullptr ||
           dynamic_cast<const DeviceWriteException*>(&e) != nullptr ||
           dynamic_cast<const PortNotOpenException*>(&e) != nullptr ||
           dynamic_cast<const ReadWriteNotCompleteException*>(&e) != nullptr ||
           dynamic_cast<const WrongCRCException*>(&e) != nullptr;
}

}  // namespace

ArmSession::Lock::Lock(ArmSession& session)
    : session_(session), guard_(session.mutex_, std::defer_lock) {
    ++session_.callers_;
    guard_.lock();
}

ArmSession::Lock::~Lock() {
    guard_.unlock();
    --session_.callers_;
}

ArmSession::~ArmSession() {
    if (callers_ > 0) {
        // The process is exiting while another Java thread is inside a call:
        // destroying its objects under it would crash the exit, so they are
        // left to the operating system.
        (void)armControl_.release();
        (void)protocolLayer_.release();
        (void)serialDevice_.release();
    }
}

void ArmSession::open(int port) {
    if (initialised()) {
        throw JavaError(kIllegalState, "OrvaneArm is already initialised");
    }
    if (port < 0 || port > 9) {
        throw std::invalid_argument("serial port must be 0 to 9, not " + std::to_string(port));
    }

    printLine("<< init\n");
    // Locals until creation has completed, so that a failure destroys them
    // arm first, device last, and leaves the session uninitialised.
    auto device = std::make_unique<CCdlCOM>(armLine(port));
    auto protocol = std::make_unique<CCplSerialCRC>();
    protocol->init(*device, kBusAddress);
    auto arm = std::make_unique<CArmControl>();
    printLine("  about to create...\n");
    try {
        arm->createFromConfigFile(kConfigFileName, *protocol);
        printLine(">> init\n");
    } catch (const Exception& e) {
        if (isLineFailure(e)) {
            // A pulled adapter or a noisy line is no fault of the
            // configuration: it reaches Java as for the protocol's start.
            throw;
        }
        printLine("EXCEPTION: config file orvane5W.cfg\n");
        printLine("%s\n", e.what());
        // exit() does not unwind: close the port here so that its settings
        // are restored.
        arm.reset();
        protocol.reset();
        device.reset();
        std::exit(kConfigErrorExitStatus);
    }

    serialDevice_ = std::move(device);
    protocolLayer_ = std::move(protocol);
    armControl_ = std::move(arm);
}

void ArmSession::close() {
    if (!initialised()) {
        throw JavaError(kIllegalState, "OrvaneArm is not initialised");
    }
    armControl_.reset();
    protocolLayer_.reset();
    serialDevice_.reset();
}

CArmControl& ArmSession::arm() {
    if (!initialised()) {
        throw JavaError(kIllegalState, "OrvaneArm is not initialised");
    }
    return *armControl_;
}

ArmSession& armSession() {
    static ArmSession session;
    return session;
}

}  // namespace jorvane::jni
