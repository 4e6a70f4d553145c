/*
 * Renders a command as short log text. The first byte selects the wording and the following bytes
 * are read by position, with missing ones taken as 0, so a truncated command still gets a
 * description instead of an out-of-range read.
 */
#include "sim/FrameText.h"

#include <cstdio>

namespace orvsim {

namespace {

// Joins two bytes, high byte first, and reinterprets them as signed: 0x04 0xB0 gives 1200, 0xFF
// 0x38 gives -200. If either byte is missing the result is 0.
int signed16(const std::vector<std::uint8_t>& c, std::size_t at) {
    if (c.size() < at + 2) {
        return 0;
    }
    return static_cast<std::int16_t>((c[at] << 8) | c[at + 1]);
}

// Patterns may use at most three int conversions; arguments a pattern does not use are ignored.
// Text beyond 127 characters is cut off.
std::string format(const char* pattern, int a = 0, int b = 0, int c = 0) {
    char text[128];
    std::snprintf(text, sizeof text, pattern, a, b, c);
    return text;
}

}  // namespace

std::string describeCommand(const std::vector<std::uint8_t>& c) {
    if (c.empty()) {
        return "empty";
    }
    const auto at = [&c](std::size_t i) { return i < c.size() ? static_cast<int>(c[i]) : 0; };
    // The bytes are unsigned, so codes above 0x7F such as 0xC5 compare equal to their case labels.
    switch (c[0]) {
        case 'A':
            // Both bytes must be 0 for the off form; a lone 'A' also lands here, because missing
            // bytes read as 0.
            if (at(1) == 0 && at(2) == 0) {
                return "A all motors off / kind probe";
            }
            return "A all motors on";
        case 'B':
            return "B master firmware";
        case 'C':
            // The top bit of the slave byte separates declaring a position from moving to one, and
            // is removed for display. The bytes 'C' 0x83 0x18 0x04 0xB0 give "C slave 3 declare
            // 1200 flag 24".
            if ((at(1) & 0x80) != 0) {
                return format("C slave %d declare %d flag %d", at(1) - 0x80, signed16(c, 3), at(2));
            }
            return format("C slave %d target %d flag %d", at(1), signed16(c, 3), at(2));
        case 'D':
            return format("D slave %d state", at(1));
        case 'E':
            return format("E controller %d readings", at(1));
        case 0xC5:
            return format("C5 controller %d readings (12 bit)", at(1));
        case 'G':
            return format("G slave %d", at(1));
        case 'K':
            return format("K slave %d write SCP", at(1));
        case 'L':
            return format("L slave %d", at(1));
        case 'N':
            if (at(1) == 1) {
                return "N all status";
            }
            if (at(1) == 3) {
                return "N all positions";
            }
            return format("N %d", at(1));
        case 'O':
            return format("O slave %d write DYL", at(1));
        case 'P':
            return format("P group move mask 0x%02X", at(2));
        case 'S': {
            static const char* const kSetters[] = {"gains",        "pwm limits",
                                                   "speed limits", "accel limit",
                                                   "crash limit",  "linear crash limit"};
            const std::size_t setter = static_cast<std::size_t>(at(2));
            // Setter numbers start at 1 and the table at 0, and this check keeps the index inside
            // its six entries. 'S' 3 2 70 70 gives "S slave 3 pwm limits 70 70"; setter 0 or above
            // 6 falls through to a plain signed value from bytes 2 and 3.
            if (setter >= 1 && setter <= 6) {
                return "S slave " + std::to_string(at(1)) + " " + kSetters[setter - 1] + " " +
                       std::to_string(at(3)) + " " + std::to_string(at(4));
            }
            return format("S %d %d", at(1), signed16(c, 2));
        }
        case 'U':
            return format("U 0x%02X", at(2));
        case 'V': {
            // Byte 2 selects the block to read; an unlisted value shows as "?".
            const char* what = at(2) == 1      ? "SCP"
                               : at(2) == 2    ? "DYL"
                               : at(2) == 0x20 ? "SFW"
                                               : "?";
            return "V slave " + std::to_string(at(1)) + " read " + what;
        }
        case 'X':
            return "X command table";
        case 'Y':
            return "Y identification";
        case 'Z':
            return "Z echo";
        case 0xC7:
            return format("C7 %d %d", at(1), at(2));
        case 0xCC:
            return format("CC %d %d", at(1), at(2));
        default:
            return format("code 0x%02X", at(0));
    }
}

}  // namespace orvsim
