#pragma once

#include <cstdint>
#include <optional>

namespace jorvane_tool {

// How many bytes each command sends and each answer holds, from the library's
// table; the length of the status dump 'X' follows the master's firmware once
// its answer has been seen.
class CommandTable {
public:
    // The master's firmware decides the length of the 'X' answer.
    void setFirmware(int version, int revision);

    int sendLength(std::uint8_t code) const;
    int answerLength(std::uint8_t code) const;

private:
    std::optional<int> statusDumpLength_;
};

}  // namespace jorvane_tool
