#pragma once

#include <fstream>
#include <functional>
#include <memory>
#include <string>

#include "CommonOptions.h"
#include "FrameTrace.h"
#include "ToolErrors.h"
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

    // Opens the capture file, then the line: the master's firmware query is
    // the first thing sent.
    // @throw UsageError for the capture file; the library's open errors
    jorvane::ArmConnection& openLine();
    // Opens the line and creates the arm from a configuration that has
    // passed its checks.
    // @throw the library's errors
    jorvane::ArmConnection& openArm(const ConfiguredArm& checked);

    jorvane::ArmConnection& connection() { return *connection_; }
    CArmControl& arm() { return connection_->arm(); }

private:
    jorvane::ArmConnection::DeviceWrapper wrapper();

    const CommonOptions& options_;
    std::unique_ptr<FrameTrace> trace_;
    std::ofstream capture_;
    std::unique_ptr<jorvane::ArmConnection> connection_;
};

// The device the options name, for messages: "/dev/ttyUSB0".
std::string devicePathOf(const CommonOptions& options);
// The environment variable that mapped it, or "" ("JORVANE_COM3").
std::string mappingVariableOf(const CommonOptions& options);

// Runs a subcommand's body and turns every exception into a message a person
// can act on (standard error) and the exit status: 2 for usage and
// configuration while nothing was sent, 1 for the arm or the line and for
// anything once the line was opened.
int runGuarded(const CommonOptions& options, const std::function<int()>& body);

// Runs a motion with Ctrl-C watched: the arm's waits end on it, every motor
// is told to hold where it stands, the tool says so and returns 130.
int runMotion(CArmControl& arm, const std::function<void()>& motion);

}  // namespace jorvane_tool
