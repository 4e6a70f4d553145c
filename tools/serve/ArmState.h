#pragma once

#include <array>
#include <chrono>
#include <cstdint>
#include <string>
#include <variant>
#include <vector>

namespace jorvane::serve {

// One poll of the arm as the line thread saw it.
struct ArmSnapshot {
    std::chrono::system_clock::time_point stamp;     // when the positions came in
    std::chrono::steady_clock::time_point received;  // the same moment, for rates
    std::vector<double> positions;                   // radians, motor order
    std::vector<double> velocities;                  // radians per second, from the last two polls
    bool poseValid = false;                          // false without a kinematics model
    std::array<double, 6> pose{};  // x, y, z (configuration units), phi, theta, psi
    bool calibrated = false;
    bool moving = false;
    bool lineHealthy = false;
    std::string lastError;    // empty until something failed
    std::string movingBy;     // who has motions running: "ROS 2 topics", clients' names
    std::uint64_t polls = 0;  // counts fresh snapshots since the start
};

// Commands reach the line thread with the id their sender gave them (the
// message's header stamp), so that answers can name them.
struct JointTarget {
    std::string id;
    std::vector<std::string> names;  // empty: one position per motor, in order
    std::vector<double> positions;   // radians
};

struct PoseTarget {
    std::string id;
    std::array<double, 6> pose{};  // x, y, z (configuration units), phi, theta, psi
};

struct GripperCommand {
    std::string id;
    bool close = false;
};

struct CalibrateCommand {
    std::string id;
};

using Command = std::variant<JointTarget, PoseTarget, GripperCommand, CalibrateCommand>;

// What became of a command. result is one of the kResult texts.
struct Answer {
    std::string command;  // "joint_target", "pose_target", "gripper", "calibrate", "stop"
    std::string id;
    std::string result;
    std::string reason;  // why, for refused, failed and stopped
};

inline constexpr const char* kResultAccepted = "accepted";
inline constexpr const char* kResultReached = "reached";
inline constexpr const char* kResultRefused = "refused";
inline constexpr const char* kResultStopped = "stopped";
inline constexpr const char* kResultSuperseded = "superseded";
inline constexpr const char* kResultFailed = "failed";

// Reasons of a refusal, first in the text so that programs can match them.
inline constexpr const char* kReasonOutOfRange = "out of range";
inline constexpr const char* kReasonNoSolution = "no solution";
inline constexpr const char* kReasonNotCalibrated = "not calibrated";
inline constexpr const char* kReasonBadTarget = "bad target";

// Where the line thread hands its results; called on the line thread, so
// implementations only store and signal.
class ArmEvents {
public:
    virtual ~ArmEvents() = default;
    virtual void snapshot(const ArmSnapshot& state) = 0;
    virtual void answer(const Answer& answer) = 0;
};

}  // namespace jorvane::serve
