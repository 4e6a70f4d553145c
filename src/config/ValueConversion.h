#pragma once

#include <cstdint>
#include <string>

// Conversions of configuration values. Each takes the entry line too, so that
// a value the arm cannot use is refused with the line it came from.
namespace config_value {

// Decimal, as strtol reads it; no digits give 0.
// @throw ConfigFileSyntaxErrorException outside the int32 range
std::int32_t toInteger(const std::string& value, const std::string& line);

// Decimal with optional fraction and exponent, as strtod reads it in the "C"
// locale; nothing convertible gives 0.0.
double toReal(const std::string& value);

// +1 only for exactly "DIR_POSITIVE".
std::int32_t toInitDirection(const std::string& value);

// 0 only for exactly "DIR_POSITIVE".
std::int32_t toCalibrationDirection(const std::string& value);

// "MCF_OFF", "MCF_FREEZE", "MCF_ON".
// @throw ConfigFileSyntaxErrorException for any other value
std::int32_t toMotorCommandFlag(const std::string& value, const std::string& line);

// Narrow fields keep the low bits of the int32, as the arm's firmware tables
// expect ("300" in a uint8 is 44).
inline std::uint8_t lowByte(std::int32_t v) { return static_cast<std::uint8_t>(v); }
inline std::int16_t lowWord(std::int32_t v) {
    return static_cast<std::int16_t>(static_cast<std::uint16_t>(v));
}

}  // namespace config_value
