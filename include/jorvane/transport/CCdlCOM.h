#pragma once

#include <memory>
#include <string>

#include "jorvane/transport/CCdlBase.h"
#include "jorvane/transport/SerialPortDescription.h"

namespace jorvane {
class SerialLine;
}

// The arm's serial port, opened and configured by the constructor, closed
// (with its previous settings restored) by the destructor. One backend is
// compiled per platform.
//
// On POSIX systems port n opens the device named by the environment
// variable JORVANE_COM<n> when it is set, else /dev/ttyS<n>.
class CCdlCOM : public CCdlBase {
public:
    // Opens port "COM<description.port>".
    // @throw CannotOpenPortException, CannotGetSetPortAttributesException
    explicit CCdlCOM(SerialPortDescription description);
    // Opens an explicit device path (POSIX); name() is then the path.
    // @throw as the numbered form
    CCdlCOM(SerialPortDescription description, const std::string& devicePath);
    ~CCdlCOM() override;

    CCdlCOM(const CCdlCOM&) = delete;
    CCdlCOM& operator=(const CCdlCOM&) = delete;

    // Drops pending output (and stale input), then writes every byte.
    // @throw PortNotOpenException, DeviceWriteException, WriteNotCompleteException
    std::int32_t write(const std::uint8_t* buffer, std::int32_t count) override;
    // Reads exactly count bytes within readTimeout, then drops any surplus.
    // @throw PortNotOpenException, DeviceReadException, ReadNotCompleteException
    std::int32_t read(std::uint8_t* buffer, std::int32_t count) override;
    // After a read that timed out, waits until the last frame sent has had
    // two read time-outs to be answered and drops what arrives meanwhile.
    void beginExchange() override;

    // The device that port n opens: $JORVANE_COM<n> or /dev/ttyS<n> on POSIX
    // systems, "COM<n>" on Windows.
    // @throw CannotOpenPortException for a port outside 0 to 9
    static std::string devicePathOf(std::int32_t port);

    const std::string& name() const { return name_; }
    const SerialPortDescription& description() const { return description_; }

private:
    std::string name_;
    SerialPortDescription description_{};
    std::unique_ptr<jorvane::SerialLine> line_;  // over the platform's open port
};
