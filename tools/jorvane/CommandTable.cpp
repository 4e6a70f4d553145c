/*
 * Answers length queries from the library's table, except that 'X' takes the length worked out
 * from the firmware once setFirmware has run.
 */
#include "CommandTable.h"

#include "jorvane/transport/CommandTable.h"

namespace jorvane_tool {

void CommandTable::setFirmware(int version, int revision) {
    statusDumpLength_ = jorvane::statusDumpLength(static_cast<std::int16_t>(version),
                                                  static_cast<std::int16_t>(revision));
}

int CommandTable::sendLength(std::uint8_t code) const {
    return jorvane::commandLengthOf(code).send;
}

int CommandTable::answerLength(std::uint8_t code) const {
    // Until then the optional is empty and 'X' falls through to the table's entry.
    if (code == 'X' && statusDumpLength_) {
        return *statusDumpLength_;
    }
    return jorvane::commandLengthOf(code).answer;
}

}  // namespace jorvane_tool
