#pragma once

/// @file
/// The one plain C function of libjorvane.

#include <cstdint>

/// The gripper's proximity scale, exported by libjorvane as a plain C
/// function: reading / 13, truncated toward zero, plus 31.
extern "C" std::int32_t convertReading(std::int32_t reading);
