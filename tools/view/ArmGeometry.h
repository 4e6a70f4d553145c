#pragma once

#include <array>
#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "jorvane/kinematics/JointParameters.h"

class CArmControl;

namespace jorvane::view {

// What the view, the recorder and the plot need to know about an arm: its
// model, its lengths and how each motor's counts turn into an angle.
struct ArmGeometry {
    std::string modelName;
    std::array<double, 4> segments{};          // "segment1" .. "segment4", the configuration's unit
    std::vector<ZVK::JointParameters> joints;  // one a motor, angles in radians
    bool gripperPresent = false;               // the gripper is the last motor
    std::int32_t gripperOpenEncoders = 0;
    std::int32_t gripperCloseEncoders = 0;
    std::vector<int> sensorCounts;  // readings of each sensor controller

    int motorCount() const { return static_cast<int>(joints.size()); }
    // @throw std::out_of_range for a motor the arm does not have
    double degrees(int motor, std::int32_t counts) const;
    // 0 closed .. 1 open, from the last motor's counts; none without a gripper.
    std::optional<double> gripperOpening(std::int32_t counts) const;
    // Longest reach from the shoulder: the sum of the segments the model uses.
    double reach() const;
};

// @throw ConfigFileOpenException and the configuration reader's exceptions
ArmGeometry readArmGeometry(const std::string& configFile);
ArmGeometry geometryOfArm(const CArmControl& arm);

}  // namespace jorvane::view
