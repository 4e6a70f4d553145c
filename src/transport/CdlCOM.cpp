/*
 * Opens a serial line on construction and forwards reads and writes to it. Both constructors wrap
 * a backend from openSerialBackend in a SerialLine; a failed opening throws, so no object comes
 * into being.
 */
#include "jorvane/transport/CCdlCOM.h"

#include "jorvane/common/Exception.h"
#include "transport/SerialLine.h"

CCdlCOM::CCdlCOM(SerialPortDescription description) {
    const std::string name = portName(description.port);
    line_ = std::make_unique<jorvane::SerialLine>(
        name, description.readTimeout,
        jorvane::openSerialBackend(devicePathOf(description.port), name, description));
    name_ = name;
    description_ = description;
}

CCdlCOM::CCdlCOM(SerialPortDescription description, const std::string& devicePath) {
    // The path also serves as the name that errors report.
    line_ = std::make_unique<jorvane::SerialLine>(devicePath, description.readTimeout,
                                                  jorvane::openSerialBackend(devicePath, devicePath,
                                                                             description));
    name_ = devicePath;
    description_ = description;
}

// Defined here, where SerialLine is a complete type, as deleting it through line_ requires.
CCdlCOM::~CCdlCOM() = default;

std::int32_t CCdlCOM::write(const std::uint8_t* buffer, std::int32_t count) {
    if (!line_) {
        throw PortNotOpenException(name_);
    }
    return line_->write(buffer, count);
}

std::int32_t CCdlCOM::read(std::uint8_t* buffer, std::int32_t count) {
    if (!line_) {
        throw PortNotOpenException(name_);
    }
    return line_->read(buffer, count);
}

void CCdlCOM::beginExchange() {
    // Without a line this does nothing, while read and write throw.
    if (line_) {
        line_->beginExchange();
    }
}
