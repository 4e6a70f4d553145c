#pragma once

#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>

// Conversions of configuration values, as the reader makes them. The parse
// functions also say where the number ended, for the lint to report what
// the reader skips.
namespace config_value {

// Decimal, as strtol reads it: leading white space, an optional sign, digits.
struct IntegerText {
    bool digits = false;     // at least one digit; none gives 0
    bool fits = true;        // within the int32 range
    std::int64_t value = 0;  // when digits and fits
    std::size_t end = 0;     // index after the last character read
};
IntegerText parseInteger(const std::string& value);

// The integer the reader takes; nothing outside the int32 range.
std::optional<std::int32_t> toInteger(const std::string& value);

// Decimal with optional fraction and exponent, as strtod reads it in the "C"
// locale.
struct RealText {
    bool number = false;      // something convertible; nothing gives 0.0
    bool outOfRange = false;  // overflowed to infinity or underflowed to 0
    double value = 0.0;       // what the reader takes
    std::size_t end = 0;      // index after the last character read
};
RealText parseReal(const std::string& value);

inline double toReal(const std::string& value) { return parseReal(value).value; }

// +1 only for exactly "DIR_POSITIVE".
std::int32_t toInitDirection(const std::string& value);

// 0 only for exactly "DIR_POSITIVE".
std::int32_t toCalibrationDirection(const std::string& value);

// "MCF_OFF", "MCF_FREEZE", "MCF_ON"; nothing for any other value.
std::optional<std::int32_t> toMotorCommandFlag(const std::string& value);

// Narrow fields keep the low bits of the int32, as the arm's firmware tables
// expect ("300" in a uint8 is 44).
inline std::uint8_t lowByte(std::int64_t v) { return static_cast<std::uint8_t>(v); }
inline std::int16_t lowWord(std::int64_t v) {
    return static_cast<std::int16_t>(static_cast<std::uint16_t>(v));
}

// The encoder counts at the far end of a motor's range, computed as the
// motor computes it; not finite for a range that has none.
double farEncoderEnd(double encodersPerCycle, double encoderOffset, int rotationDirection,
                     double angleRangeDegrees);

// Positions are 16-bit on the wire.
bool fitsEncoder(double counts);

}  // namespace config_value
