/*
 * Turns motor values into the short texts the tool prints; a status without a word of its own is
 * shown by its number.
 */
#include "ArmText.h"

#include <cmath>
#include <cstdio>

#include "jorvane/robot/MotorRecords.h"

namespace jorvane_tool {

namespace {
constexpr int kStatusIdle = 0;
}  // namespace

std::string statusText(int status) {
    switch (status) {
        case kStatusIdle:
            return "idle";
        case kMotorStatusCrashed:
            return "crashed";
        case kMotorStatusWaitMode1:
            return "at rest";
        case kMotorStatusWaitMode2:
            return "moving";
        default:
            return "status " + std::to_string(status);
    }
}

// From 1e9 up, and for NaN, the short form is used: 1e300 gives "1e+300", where "%.1f" would be
// cut off at the buffer's 32 bytes.
std::string degreesText(double degrees) {
    char text[32];
    // A mistyped angle of 1e300 is still shown in a line.
    std::snprintf(text, sizeof text, std::fabs(degrees) < 1e9 ? "%.1f" : "%.3g", degrees);
    return text;
}

}  // namespace jorvane_tool
