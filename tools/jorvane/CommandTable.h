#pragma once

#include <cstdint>

#include "jorvane/transport/CCplSerialCRC.h"

namespace jorvane_tool {

// How many bytes each command sends and each answer holds: the library's own
// table, taken from a protocol object started over a stand-in device that
// answers the firmware query as the arm did (or not at all, at first).
class CommandTable {
public:
    CommandTable();
    // The master's firmware decides the length of the 'X' answer.
    void setFirmware(int version, int revision);

    int sendLength(std::uint8_t code) const { return protocol_.sendLength(code); }
    int answerLength(std::uint8_t code) const { return protocol_.answerLength(code); }
    const CCplSerialCRC& protocol() const { return protocol_; }

private:
    CCplSerialCRC protocol_;
};

}  // namespace jorvane_tool
