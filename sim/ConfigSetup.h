#pragma once

#include <string>

#include "sim/VirtualArm.h"

namespace orvsim {

// Counts of travel beyond the configured encoder range before the far stop.
constexpr int kStopMargin = 300;

// Takes motor count, slave IDs, sensor controller IDs and each joint's stops
// from the library's configuration file. Physical counts are chosen so that
// they equal the encoder reading of the calibrated arm: the stop in the
// calibration direction lies at encoderOffset, the other one kStopMargin
// beyond the far end of the encoder range; each motor starts in the middle.
// @throw the configuration reader's exceptions, std::invalid_argument
void applyConfig(const std::string& fileName, Setup& setup);

}  // namespace orvsim
