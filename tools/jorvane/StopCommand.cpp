// jorvane stop: every motor holds where it stands. Through a service it
// stops whoever moves the arm: a script, another terminal, a ROS 2 program.

#include <CLI/CLI.hpp>

#include <cstdio>

#include "ArgumentChecks.h"
#include "Commands.h"
#include "Connection.h"
#include "NodeCommands.h"
#include "jorvane/arm/Arm.h"

namespace jorvane_tool {

namespace {

int stop(const CommonOptions& options) {
    if (usesNode(options)) {
        return stopOnNode(options);
    }
    Connection line(options);
    const ConfiguredArm configured(options.config);
    line.open(configured).hold();
    std::printf("every motor was told to hold where it stands\n");
    return kExitDone;
}

}  // namespace

void addStopCommand(CLI::App& app, CommonOptions& options) {
    CLI::App* command = app.add_subcommand(
        "stop",
        "Tell every motor to hold where it stands; through a service (--node) whoever moves the "
        "arm.");
    addLineOptions(*command, options);
    addConfigOption(*command, options);
    command->callback([&options] {
        options.exitCode = runGuarded(options, [&options] { return stop(options); });
    });
}

}  // namespace jorvane_tool
