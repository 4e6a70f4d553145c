#pragma once

/// @file
/// Serial line settings and the names built from them.

#include <cstdint>
#include <string>

/// The settings a serial port is opened with.
struct SerialPortDescription {
    std::int32_t port = 0;          ///< 0 to 9; the port is "COM" and this digit
    std::int32_t baudRate = 0;      ///< bit/s
    std::int32_t dataBits = 0;      ///< per character; 8 on the arm's line
    std::int32_t parity = 0;        ///< 'N', 'E' or 'O'
    std::int32_t stopBits = 0;      ///< 1 on the arm's line
    std::int32_t readTimeout = 0;   ///< ms for one read; 0 or less waits without limit
    std::int32_t writeTimeout = 0;  ///< kept, used by no operation
};

/// "COM" followed by the port digit. Throws CannotOpenPortException for a
/// port outside 0 to 9, whose name the digit arithmetic cannot build.
std::string portName(std::int32_t port);

/// The system mode text, e.g. "baud=57600  parity=N data=8 stop=1".
std::string modeText(const SerialPortDescription& description);
