#pragma once

#include <chrono>
#include <cstdint>
#include <memory>
#include <optional>
#include <string>

#include "jorvane/transport/SerialPortDescription.h"

namespace jorvane {

// An open serial port as the operating system offers it: the calls each
// platform's backend makes, and no rule of the arm's line (SerialLine has
// those). Exceptions name the port as the user gave it.
class SerialBackend {
public:
    using Clock = std::chrono::steady_clock;

    virtual ~SerialBackend() = default;

    // Drops the output not yet sent and the input not yet read.
    // @throw DeviceWriteException
    virtual void dropOutputAndInput() = 0;
    // Drops the input not yet read.
    // @throw DeviceReadException
    virtual void dropInput() = 0;
    // Sends every byte.
    // @throw DeviceWriteException, WriteNotCompleteException
    virtual void writeAll(const std::uint8_t* buffer, std::int32_t count) = 0;
    // Reads until count bytes have come or deadline has passed (without a
    // deadline: until they have come) and returns how many came.
    // @throw DeviceReadException
    virtual std::int32_t readUntil(std::uint8_t* buffer, std::int32_t count,
                                   std::optional<Clock::time_point> deadline) = 0;
    // Reads and drops whatever arrives until deadline. A fault of the line
    // ends it early and quietly: the next write reports it.
    virtual void discardInputUntil(Clock::time_point deadline) = 0;
};

// Opens and configures the platform's device at path for the description;
// name is the port as the user gave it. Undoes every step on failure.
// @throw CannotOpenPortException, CannotGetSetPortAttributesException
std::unique_ptr<SerialBackend> openSerialBackend(const std::string& path, const std::string& name,
                                                 const SerialPortDescription& description);

}  // namespace jorvane
