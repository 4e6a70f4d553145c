#pragma once

/// @file
/// Values the arm session hands out: poses, the state of every motor, what
/// became of a motion.

#include <array>
#include <chrono>
#include <cstdint>
#include <optional>
#include <string>
#include <vector>

namespace jorvane {

/// A tool pose: x, y, z in the configuration's length unit, phi, theta, psi
/// in radians, as the kinematics models define them.
struct Pose {
    /// The tool point.
    ///@{
    double x = 0.0;
    double y = 0.0;
    double z = 0.0;
    ///@}
    /// The tool's orientation: R = Rz(phi) Rx(theta) Rz(psi).
    ///@{
    double phi = 0.0;
    double theta = 0.0;
    double psi = 0.0;
    ///@}

    /// The six values in this order, and a pose of them.
    ///@{
    std::array<double, 6> values() const { return {x, y, z, phi, theta, psi}; }
    static Pose of(const std::array<double, 6>& v) { return {v[0], v[1], v[2], v[3], v[4], v[5]}; }
    ///@}
};

/// One motor as the last poll saw it. Moving, arrived and stalled are judged
/// from the target and the encoder's progress; the status byte alone decides
/// only a crash, since what a motor reports while it moves is not fixed.
struct MotorState {
    std::int32_t encoder = 0;            ///< counts
    double radians = 0.0;                ///< joint angle
    double velocity = 0.0;               ///< radians per second, from the last polls
    int status = 0;                      ///< the status byte as reported, 0 to 255
    std::optional<std::int32_t> target;  ///< the target the session last sent it, if any
    bool moving = false;                 ///< its encoder changed over the last polls
    bool arrived = false;                ///< within its motion's tolerance of its target
    bool crashed = false;                ///< status 40
    bool off = false;                    ///< the session last switched it off (motors released)
};

/// The arm's state at one poll: copied out whole, never read piecemeal.
struct ArmState {
    /// Counts the polls that produced a state; 0 before the first.
    std::uint64_t sequence = 0;
    std::chrono::steady_clock::time_point time;   ///< when the positions came in
    std::chrono::system_clock::time_point stamp;  ///< the same moment, on the wall clock
    std::vector<MotorState> motors;               ///< in motor order
    std::optional<double> gripperOpening;         ///< 0 closed .. 1 open, with a gripper
    std::vector<std::vector<int>> sensors;        ///< each controller's readings, when polled
    std::optional<std::array<double, 6>> pose;    ///< none without a kinematics model
    bool calibrated = false;                      ///< every enabled motor calibrated
    bool lineHealthy = false;                     ///< the last poll came through
    std::string lastError;                        ///< empty until something failed

    /// True while any motor moves.
    bool moving() const;
};

/// How a motion ended, or that it has not.
enum class MotionOutcome {
    kRunning,     ///< not done yet
    kArrived,     ///< every motor within its tolerance of its target
    kGripped,     ///< the gripper stopped on something before its target: holding it
    kStalled,     ///< the motors stopped making progress; they were told to hold
    kCrashed,     ///< a motor reported a crash; the motion's motors were told to hold
    kTimedOut,    ///< its time limit passed; its motors were told to hold
    kCancelled,   ///< cancelled (or the session closed); its motors were told to hold
    kSuperseded,  ///< a newer motion took over its motors
    kFailed,      ///< the line failed; reason() says how
};

/// "arrived", "gripped", ... for messages and the network.
const char* outcomeName(MotionOutcome outcome);

}  // namespace jorvane
