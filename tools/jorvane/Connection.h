#pragma once

#include <fstream>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "CommonOptions.h"
#include "FrameTrace.h"
#include "ToolErrors.h"
#include "jorvane/arm/Arm.h"
#include "jorvane/arm/ArmConnection.h"

namespace jorvane_tool {

class ConfiguredArm;

// The line and the arm as the options name them, with the live trace and
// the capture file in front of the port when asked for.
class Connection {
public:
    // Checks the line options; opens nothing.
    // @throw UsageError without --port or --device, or for a capture file
    //        that cannot be written
    explicit Connection(const CommonOptions& options);
    ~Connection();
    Connection(const Connection&) = delete;
    Connection& operator=(const Connection&) = delete;

    // Opens the capture file, then the line and the arm's session over a
    // configuration that has passed its checks: only the master's firmware
    // query goes out. What the session later sends unasked is said on
    // standard error.
    // Every configured motor is asked for its state first unless
    // checkMotors is false (a command that asks them itself).
    // @throw UsageError for the capture file; the library's errors
    jorvane::Arm& open(const ConfiguredArm& checked, bool checkMotors = true);
    // The line alone, for commands that bring their own arm.
    // @throw UsageError for the capture file; the library's open errors
    jorvane::ArmConnection& openLine();

    jorvane::Arm& arm() { return *arm_; }

private:
    jorvane::ArmConnection::DeviceWrapper wrapper();
    void openCapture();

    const CommonOptions& options_;
    std::unique_ptr<FrameTrace> trace_;
    std::ofstream capture_;
    std::unique_ptr<jorvane::ArmConnection> connection_;
    std::unique_ptr<jorvane::Arm> arm_;
};

// Each sensor controller's ID, as the session's arm was configured (no frame).
std::vector<int> sensorControllerIds(jorvane::Arm& arm);

// The line the options name.
jorvane::LineAddress lineAddressOf(const CommonOptions& options);

// The device the options name, for messages: "/dev/ttyUSB0".
std::string devicePathOf(const CommonOptions& options);

// Runs a subcommand's body and turns every exception into a message a person
// can act on (standard error) and the exit status: 2 for usage and
// configuration while nothing was sent, 1 for the arm or the line and for
// anything once the line was opened.
int runGuarded(const CommonOptions& options, const std::function<int()>& body);

// Runs a motion with Ctrl-C watched: the session's waits end on it and it
// holds every motor; the tool says so and returns 130. The motion is given
// the options to move with (Ctrl-C as the cancel check).
int runMotion(const std::function<void(const jorvane::MoveOptions&)>& motion);

}  // namespace jorvane_tool
