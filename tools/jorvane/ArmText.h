#pragma once

#include <cstdint>
#include <string>

class CMotBase;

namespace jorvane_tool {

// What a motor status byte means: "idle", "moving", "at rest", "crashed".
std::string statusText(int status);
// The motor status that a moving motor reports.
bool statusMoving(int status);

// A motor's encoder position as a joint angle in degrees, by its own
// joint parameters.
double degreesOf(const CMotBase& motor, std::int32_t encoder);

// "12.3" with one decimal, the tool's way of showing degrees.
std::string degreesText(double degrees);

}  // namespace jorvane_tool
