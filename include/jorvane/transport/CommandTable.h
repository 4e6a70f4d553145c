#pragma once

#include <cstdint>

namespace jorvane {

// How long a command of the arm's protocol is on the wire: the bytes sent
// after the frame header, and the bytes answered before the CRC.
struct CommandLength {
    std::uint8_t send = 0;
    std::uint8_t answer = 0;
};

// The arm's command table: {0, 0} for a code the arm does not know. The
// status dump 'X' has the length it has until the master's firmware is known
// (statusDumpLength).
CommandLength commandLengthOf(std::uint8_t code);

// The length of the status dump 'X' that the master firmware of this
// version and revision answers.
std::uint8_t statusDumpLength(std::int16_t version, std::int16_t revision);

}  // namespace jorvane
