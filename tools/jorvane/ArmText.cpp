#include "ArmText.h"

#include <cmath>
#include <cstdio>

#include "jorvane/kinematics/JointParameters.h"
#include "jorvane/robot/CMotBase.h"
#include "jorvane/robot/MotorRecords.h"

namespace jorvane_tool {

namespace {
constexpr double kDegreesPerRadian = 57.29577951308232;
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

bool statusMoving(int status) { return status == kMotorStatusWaitMode2; }

double degreesOf(const CMotBase& motor, std::int32_t encoder) {
    return ZVK::encoderToAngle(encoder, motor.jointParameters()) * kDegreesPerRadian;
}

std::string degreesText(double degrees) {
    char text[32];
    // A mistyped angle of 1e300 is still shown in a line.
    std::snprintf(text, sizeof text, std::fabs(degrees) < 1e9 ? "%.1f" : "%.3g", degrees);
    return text;
}

}  // namespace jorvane_tool
