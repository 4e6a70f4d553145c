#pragma once

#include <termios.h>

#include <optional>

#include "jorvane/transport/SerialPortDescription.h"

// The termios speed constant for a rate in bit/s; none for a rate the
// termios interface has no constant for.
std::optional<speed_t> termiosSpeed(int baudRate);

// Turns settings into a raw 8-bit-clean line at the description's rate and
// character format, with hardware and software flow control off and the
// modem lines ignored. False, settings partly changed, for values the line
// cannot take (non-standard rate, data bits outside 5..8, parity other than
// N/E/O, stop bits other than 1 or 2).
bool applyLineSettings(termios& settings, const SerialPortDescription& description);
