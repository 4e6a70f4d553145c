/*
 * Turns the text of configuration values into numbers, directions and motor flags, without shared
 * state. The numeric conversions use the leading part that parses and ignore the rest, so "12abc"
 * gives 12. Integers out of range and unknown flag words are refused with their entry line.
 */
#include "config/ValueConversion.h"

#include <cctype>
#include <cerrno>
#include <charconv>
#include <cstdlib>
#include <limits>

#include "jorvane/common/Exception.h"
#include "jorvane/robot/MotorRecords.h"

namespace config_value {

namespace {

// from_chars skips no leading space itself. The cast is needed because isspace is undefined for
// negative char values.
std::size_t skipSpace(const std::string& s) {
    std::size_t i = 0;
    while (i < s.size() && std::isspace(static_cast<unsigned char>(s[i]))) {
        ++i;
    }
    return i;
}

}  // namespace

std::int32_t toInteger(const std::string& value, const std::string& line) {
    // strtoll sets errno only on failure, so a stale ERANGE would refuse a good value.
    errno = 0;
    char* end = nullptr;
    // A long long holds "3000000000" exactly, so the range test below sees it and refuses it.
    const long long v = std::strtoll(value.c_str(), &end, 10);
    if (errno == ERANGE || v < std::numeric_limits<std::int32_t>::min() ||
        v > std::numeric_limits<std::int32_t>::max()) {
        throw ConfigFileSyntaxErrorException(line);
    }
    return static_cast<std::int32_t>(v);
}

double toReal(const std::string& value) {
    // from_chars rather than strtod: a host program's locale must not turn
    // "12.5" into 12.
    std::size_t i = skipSpace(value);
    bool negative = false;
    if (i < value.size() && (value[i] == '+' || value[i] == '-')) {
        negative = value[i] == '-';
        ++i;
    }
    // from_chars takes no sign of its own after ours.
    if (i < value.size() && (value[i] == '+' || value[i] == '-')) {
        // from_chars accepts a minus, so without this test "--5" would become 5 instead of 0.
        return 0.0;
    }
    double result = 0.0;
    const char* first = value.data() + i;
    const auto [ptr, ec] = std::from_chars(first, value.data() + value.size(), result);
    if (ptr == first) {
        return 0.0;
    }
    if (ec == std::errc::result_out_of_range) {
        // Keep strtod's answer: huge values overflow to infinity, tiny ones to 0.
        result = std::strtod(std::string(first, ptr).c_str(), nullptr);
    }
    return negative ? -result : result;
}

std::int32_t toInitDirection(const std::string& value) { return value == "DIR_POSITIVE" ? 1 : -1; }

// The same word is coded differently from toInitDirection: "DIR_POSITIVE" gives 0 here and 1
// there.
std::int32_t toCalibrationDirection(const std::string& value) {
    return value == "DIR_POSITIVE" ? 0 : 1;
}

std::int32_t toMotorCommandFlag(const std::string& value, const std::string& line) {
    if (value == "MCF_OFF") {
        return MCF_OFF;
    }
    if (value == "MCF_FREEZE") {
        return MCF_FREEZE;
    }
    if (value == "MCF_ON") {
        return MCF_ON;
    }
    throw ConfigFileSyntaxErrorException(line);
}

}  // namespace config_value
