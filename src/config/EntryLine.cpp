/*
 * Splits a configuration line by plain character searches: the carriage return is cut off first,
 * then the key is matched, then the quoted value is taken out. cutValue looks for each mark only
 * behind the one before and stops at the first that is missing.
 */
#include "config/EntryLine.h"

namespace config_line {

void cutAtCarriageReturn(std::string& line) {
    if (line.empty()) {
        return;
    }
    const std::size_t cr = line.find('\r', 1);
    if (cr != std::string::npos) {
        line.resize(cr);
    }
}

bool isEntryFor(std::string_view line, std::string_view key) {
    // A line no longer than the key is refused, so line[key.size()] below exists.
    if (line.size() <= key.size() || line.compare(0, key.size(), key) != 0) {
        return false;
    }
    const char next = line[key.size()];
    return next == ' ' || next == '\t' || next == '=';
}

ValueCut cutValue(std::string_view line) {
    ValueCut cut;
    const std::size_t equals = line.find('=');
    if (equals == std::string_view::npos) {
        cut.why = "no \"=\"";
        return cut;
    }
    const std::size_t open = line.find('"', equals + 1);
    if (open == std::string_view::npos) {
        cut.why = "no value in double quotes after the \"=\"";
        return cut;
    }
    const std::size_t close = line.find('"', open + 1);
    if (close == std::string_view::npos) {
        cut.why = "no closing double quote";
        return cut;
    }
    if (line.find(';', close + 1) == std::string_view::npos) {
        cut.why = "no \";\" after the value";
        return cut;
    }
    cut.ok = true;
    // In kP = "12"; the quotes are at 5 and 8, so 8 - 5 - 1 = 2 characters are taken. An empty
    // pair of quotes gives an empty value with ok set.
    cut.value = std::string(line.substr(open + 1, close - open - 1));
    return cut;
}

}  // namespace config_line
