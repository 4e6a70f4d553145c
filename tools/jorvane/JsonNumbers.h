#pragma once

#include <nlohmann/json.hpp>

namespace jorvane_tool {

// A measured value as JSON, rounded to the resolution it has: 60 rather
// than 59.99999999999999, 0.004 rather than 0.0039999999999895735. Whole
// values are written without a fraction; a value that is not finite is null.
nlohmann::json roundedJson(double value, int decimals);

// Degrees to 1e-6.
inline nlohmann::json degreesJson(double degrees) { return roundedJson(degrees, 6); }
// Lengths in the configuration's unit (millimetres) to 1e-4.
inline nlohmann::json lengthJson(double length) { return roundedJson(length, 4); }

}  // namespace jorvane_tool
