#pragma once

/// @file
/// The arm's line settings and bus address.

#include <cstdint>

#include "jorvane/transport/SerialPortDescription.h"

namespace jorvane {

/// The arm's line: 57600 bit/s, 8 data bits, no parity, 1 stop bit, and
/// 300 ms for every answer. Set the port before opening a numbered port.
constexpr SerialPortDescription kArmLine{0, 57600, 8, 'N', 1, 300, 0};

/// The master controller's address on the arm's bus.
constexpr std::uint8_t kMasterBusAddress = 24;

}  // namespace jorvane
