#pragma once

#include <cstdint>
#include <string>

namespace jorvane_tool {

// What a motor status byte means: "idle", "moving", "at rest", "crashed".
std::string statusText(int status);
// "12.3" with one decimal, the tool's way of showing degrees.
std::string degreesText(double degrees);

}  // namespace jorvane_tool
