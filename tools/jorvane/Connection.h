#pragma once

#include <fstream>
#include <functional>
#include <memory>
#include <string>

#include "CommonOptions.h"
#include "FrameTrace.h"
#include "jorvane/arm/ArmConnection.h"

namespace jorvane_tool {

// The line and the arm as the options name them, with the live trace and
// the capture file in front of the port when asked for.
class Connection {
public:
    explicit Connection(const CommonOptions& options);
    ~Connection();
    Connection(const Connection&) = delete;
    Connection& operator=(const Connection&) = delete;

    // @throw UsageError without --port or --device; the library's open errors
    jorvane::ArmConnection& openLine();
    // Checks the configuration first (nothing is sent when it has errors),
    // then opens the line and creates the arm.
    // @throw ConfigRejected, UsageError, the library's errors
    jorvane::ArmConnection& openArm();

    jorvane::ArmConnection& connection() { return *connection_; }
    CArmControl& arm() { return connection_->arm(); }

private:
    jorvane::ArmConnection::DeviceWrapper wrapper();

    const CommonOptions& options_;
    std::unique_ptr<FrameTrace> trace_;
    std::ofstream capture_;
    std::unique_ptr<jorvane::ArmConnection> connection_;
};

// A mistake in how the tool was called; exit status 2.
class UsageError : public std::runtime_error {
public:
    using std::runtime_error::runtime_error;
};

// The arm failed in a way the tool has put into words; exit status 1.
class ArmFailure : public std::runtime_error {
public:
    using std::runtime_error::runtime_error;
};

// The configuration check found errors (already printed); exit status 2.
class ConfigRejected : public std::runtime_error {
public:
    using std::runtime_error::runtime_error;
};

// The device the options name, for messages: "/dev/ttyUSB0".
std::string devicePathOf(const CommonOptions& options);
// The environment variable that mapped it, or "" ("JORVANE_COM3").
std::string mappingVariableOf(const CommonOptions& options);

// Runs a subcommand's body and turns every exception into a message a person
// can act on (standard error) and the exit status: 1 for the arm or the
// line, 2 for usage and configuration.
int runGuarded(const CommonOptions& options, const std::function<int()>& body);

// Runs a motion with Ctrl-C watched: the arm's waits end on it, every motor
// is told to hold where it stands, the tool says so and returns 130.
int runMotion(CArmControl& arm, const std::function<void()>& motion);

}  // namespace jorvane_tool
