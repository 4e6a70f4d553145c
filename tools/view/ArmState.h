#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "view/ArmGeometry.h"
#include "view/ArmSkeleton.h"

class CArmControl;

namespace jorvane::view {

// What a motor's status byte says about its motion.
enum class JointMotion { kOff, kMoving, kArrived, kCrashed };

JointMotion motionOfStatus(int status);
const char* motionName(JointMotion motion);  // "off", "moving", "arrived", "crashed"
// @throw std::invalid_argument for another word
JointMotion motionNamed(const std::string& name);

struct JointState {
    std::int32_t counts = 0;
    double degrees = 0.0;
    JointMotion motion = JointMotion::kOff;
};

// One moment of the arm, as the view shows it and the recorder writes it.
struct ArmState {
    double time = 0.0;  // seconds since the source started
    std::vector<JointState> joints;
    std::optional<double> gripperOpening;   // 0 closed .. 1 open
    std::vector<std::vector<int>> sensors;  // per sensor controller
    ArmSkeleton skeleton;
};

// Degrees, gripper opening and skeleton follow from the counts.
ArmState makeArmState(const ArmGeometry& geometry, double time,
                      const std::vector<std::int32_t>& counts,
                      const std::vector<JointMotion>& motions,
                      std::vector<std::vector<int>> sensors);

// The arm as the library last read it (positions, status bytes, sensor
// values): no exchange of its own, so the caller picks which reads it spends.
ArmState stateOfArm(const CArmControl& arm, const ArmGeometry& geometry, double time);

// The page's messages: the arm once per connection, then its states.
std::string geometryJson(const ArmGeometry& geometry, const std::string& source);
std::string stateJson(const ArmState& state, std::uint64_t sequence);

}  // namespace jorvane::view
