#pragma once

#include <cstddef>
#include <string>
#include <string_view>

// How the reader takes a line apart; the lint reads by the same rules, so
// that what it reports is what the reader does.
namespace config_line {

// A line holds at most this many characters, the line feed aside.
constexpr std::size_t kMaxLineLength = 255;

// CR LF files read like LF files: the line ends at the first carriage
// return after some other character; a line that starts with one keeps it.
void cutAtCarriageReturn(std::string& line);

// A key matches only as a whole word at the start of the line, so
// "maxppwm" does not take the line of "maxppwm_nmp".
bool isEntryFor(std::string_view line, std::string_view key);

// The value of an entry line: after the first "=", between the next two
// double quotes, with a ";" after the closing quote.
struct ValueCut {
    bool ok = false;
    std::string value;
    const char* why = "";  // what is missing, when not ok
};
ValueCut cutValue(std::string_view line);

}  // namespace config_line
