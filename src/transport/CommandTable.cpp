/*
 * Looks up the lengths stored for a command code and works out the size of a status dump from a
 * version and revision.
 */
#include "jorvane/transport/CommandTable.h"

namespace jorvane {
namespace {

struct TableEntry {
    std::uint8_t code;
    CommandLength length;
};

constexpr TableEntry kCommandTable[] = {
    {0x41, {3, 2}},   {0x42, {1, 3}},  {0x43, {5, 3}},  {0x44, {2, 8}},  {0x45, {2, 18}},
    {0x46, {12, 2}},  {0x47, {14, 2}}, {0x49, {2, 3}},  {0x4B, {11, 2}}, {0x4C, {38, 2}},
    {0x4D, {5, 4}},   {0x4E, {3, 13}}, {0x4F, {12, 2}}, {0x50, {25, 3}}, {0x51, {7, 2}},
    {0x52, {3, 3}},   {0x53, {6, 6}},  {0x54, {5, 2}},  {0x55, {3, 5}},  {0x56, {3, 13}},
    {0x58, {1, 139}}, {0x59, {1, 84}}, {0x5A, {1, 1}},  {0xC5, {2, 18}}, {0xC7, {3, 2}},
    {0xCC, {3, 2}},
};

}  // namespace

// Scans the table in order; a code it does not list, such as 0x48, gives a default CommandLength
// instead of an error.
CommandLength commandLengthOf(std::uint8_t code) {
    for (const TableEntry& entry : kCommandTable) {
        if (entry.code == code) {
            return entry.length;
        }
    }
    return {};
}

std::uint8_t statusDumpLength(std::int16_t version, std::int16_t revision) {
    if (version == 0) {
        return 181;
    }
    if (version <= 3) {
        return 139;
    }
    // Version 4 alone has the shorter sizes: revision 15 gives 121, 16 to 18 give 127, 19 to 39
    // give 139, and 40 gives 181.
    if (version == 4) {
        if (revision <= 15) {
            return 121;
        }
        if (revision <= 18) {
            return 127;
        }
        return revision <= 39 ? 139 : 181;
    }
    return revision >= 40 ? 181 : 139;
}

}  // namespace jorvane
