// A tool built without Cyclone DDS: --node says why it cannot be.

#include "NodeCommands.h"

namespace jorvane_tool {

namespace {

// Answers the --node subcommands in a build that has no client for the service. Each entry point
// ignores its arguments and calls one helper that throws UsageError, so callers link as usual and
// the user reads the reason. The helper is [[noreturn]], which is why the int functions need no
// return statement.
[[noreturn]] void unavailable() {
    throw UsageError(
        "--node: this jorvane was built without Cyclone DDS, so it cannot go through "
        "jorvane-serve");
}

}  // namespace

int positionsOnNode(const CommonOptions&) { unavailable(); }
int sensorsOnNode(const CommonOptions&) { unavailable(); }
int poseOnNode(const CommonOptions&) { unavailable(); }
int jogOnNode(const CommonOptions&, const JogArguments&) { unavailable(); }
int moveOnNode(const CommonOptions&, const std::vector<double>&) { unavailable(); }
int gripperOnNode(const CommonOptions&, const std::string&, std::int32_t) { unavailable(); }
int calibrateOnNode(const CommonOptions&, bool) { unavailable(); }
int monitorOnNode(const CommonOptions&, const MonitorOptions&) { unavailable(); }
int stopOnNode(const CommonOptions&) { unavailable(); }

}  // namespace jorvane_tool
