#pragma once

/// @file
/// The frames' checksum.

#include <cstdint>

/// CRC-16/ARC (polynomial 0x8005 reflected, initial value 0, no final XOR)
/// over length bytes; frames carry it high byte first.
std::uint16_t computeCrc(const std::uint8_t* data, std::uint8_t length);
