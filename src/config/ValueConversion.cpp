/*
 * Turns the text of configuration values into numbers, directions and flags, and checks encoder
 * positions against their range. Both parsers let digitsStart skip white space and one sign, read
 * as far as the number goes and report where it ended instead of failing on what follows. The sign
 * is applied last, to the finished magnitude.
 */
#include "config/ValueConversion.h"

#include <cctype>
#include <charconv>
#include <cmath>
#include <cstdlib>
#include <limits>

#include "jorvane/kinematics/JointParameters.h"
#include "jorvane/robot/MotorRecords.h"

namespace config_value {

namespace {

// Where a number's digits begin: after leading white space and one sign.
std::size_t digitsStart(const std::string& s, bool& negative) {
    std::size_t i = 0;
    while (i < s.size() && std::isspace(static_cast<unsigned char>(s[i]))) {
        ++i;
    }
    negative = false;
    if (i < s.size() && (s[i] == '+' || s[i] == '-')) {
        negative = s[i] == '-';
        ++i;
    }
    return i;
}

// 2147483648, the magnitude of the lowest int32 and one more than the highest, so "-2147483648"
// fits and "2147483648" does not.
constexpr std::int64_t kIntegerLimit = std::int64_t{1} << 31;

}  // namespace

IntegerText parseInteger(const std::string& value) {
    IntegerText result;
    bool negative = false;
    std::size_t i = digitsStart(value, negative);
    std::int64_t magnitude = 0;
    for (; i < value.size() && std::isdigit(static_cast<unsigned char>(value[i])); ++i) {
        result.digits = true;
        // Past the range the digits still count as read; the value no longer.
        if (magnitude <= kIntegerLimit) {
            // The last step starts from at most 2^31, so the magnitude stays below 2.2e10 and
            // cannot overflow 64 bits.
            magnitude = magnitude * 10 + (value[i] - '0');
        }
    }
    if (!result.digits) {
        return result;
    }
    result.end = i;
    result.fits = negative ? magnitude <= kIntegerLimit : magnitude < kIntegerLimit;
    result.value = result.fits ? (negative ? -magnitude : magnitude) : 0;
    return result;
}

std::optional<std::int32_t> toInteger(const std::string& value) {
    const IntegerText text = parseInteger(value);
    // Text without digits passes here and gives 0; only a number out of range gives nothing.
    if (!text.fits) {
        return std::nullopt;
    }
    return static_cast<std::int32_t>(text.value);
}

RealText parseReal(const std::string& value) {
    // from_chars rather than strtod: a host program's locale must not turn
    // "12.5" into 12.
    RealText result;
    bool negative = false;
    std::size_t i = digitsStart(value, negative);
    // from_chars takes no sign of its own after ours.
    if (i < value.size() && (value[i] == '+' || value[i] == '-')) {
        return result;
    }
    double number = 0.0;
    const char* first = value.data() + i;
    const auto [ptr, ec] = std::from_chars(first, value.data() + value.size(), number);
    if (ptr == first) {
        return result;
    }
    // On a range error from_chars leaves number at 0.0 but still sets ptr behind the whole number,
    // so first to ptr is the text to convert again.
    if (ec == std::errc::result_out_of_range) {
        // Keep strtod's answer: huge values overflow to infinity, tiny ones to 0.
        number = std::strtod(std::string(first, ptr).c_str(), nullptr);
        result.outOfRange = true;
    }
    result.number = true;
    result.value = negative ? -number : number;
    result.end = static_cast<std::size_t>(ptr - value.data());
    return result;
}

std::int32_t toInitDirection(const std::string& value) { return value == "DIR_POSITIVE" ? 1 : -1; }

// The same word has another code than in toInitDirection: 0 and 1 here, 1 and -1 there, so the two
// cannot be exchanged.
std::int32_t toCalibrationDirection(const std::string& value) {
    return value == "DIR_POSITIVE" ? 0 : 1;
}

std::optional<std::int32_t> toMotorCommandFlag(const std::string& value) {
    if (value == "MCF_OFF") {
        return MCF_OFF;
    }
    if (value == "MCF_FREEZE") {
        return MCF_FREEZE;
    }
    if (value == "MCF_ON") {
        return MCF_ON;
    }
    return std::nullopt;
}

double farEncoderEnd(double encodersPerCycle, double encoderOffset, int rotationDirection,
                     double angleRangeDegrees) {
    const double cycles = ZVK::degreesToRadians(angleRangeDegrees) / ZVK::kTwoPi;
    // Whole counts, cut toward zero: 180 degrees at 1001 counts per cycle is 500.5, so 500. From
    // offset 2000 the end is then 1500 for direction 1 and 2500 for -1.
    const double counts = std::trunc(cycles * encodersPerCycle);
    return encoderOffset - rotationDirection * counts;
}

bool fitsEncoder(double counts) {
    // Not-a-number fails both comparisons and infinity one of them, so neither fits.
    return counts >= std::numeric_limits<std::int16_t>::min() &&
           counts <= std::numeric_limits<std::int16_t>::max();
}

}  // namespace config_value
