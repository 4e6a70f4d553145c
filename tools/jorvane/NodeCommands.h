#pragma once

// The subcommands through jorvane-serve (--node NAME): the service holds the
// line and the session, the tool is one of its clients. Output, exit
// statuses and the Ctrl-C rule are the port's; the configuration is the
// service's.

#include <cstdint>
#include <string>
#include <vector>

#include "ArgumentChecks.h"
#include "CommonOptions.h"
#include "MonitorLoop.h"
#include "ToolErrors.h"

namespace jorvane_tool {

int positionsOnNode(const CommonOptions& options);
int sensorsOnNode(const CommonOptions& options);
int poseOnNode(const CommonOptions& options);
int jogOnNode(const CommonOptions& options, const JogArguments& jog);
int moveOnNode(const CommonOptions& options, const std::vector<double>& values);
int gripperOnNode(const CommonOptions& options, const std::string& action, std::int32_t tolerance);
int calibrateOnNode(const CommonOptions& options, bool yes);
int monitorOnNode(const CommonOptions& options, const MonitorOptions& monitor);
// Every motor held, whoever moves it.
int stopOnNode(const CommonOptions& options);

// For a subcommand that needs the line itself. @throw UsageError with --node
inline void refuseNode(const CommonOptions& options, const std::string& command) {
    if (usesNode(options)) {
        throw UsageError(command +
                         ": talks to the arm's line itself, which jorvane-serve holds: stop the "
                         "service first, or read through it (jorvane --node " +
                         options.node + " positions)");
    }
}

}  // namespace jorvane_tool
