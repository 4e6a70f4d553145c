// sensors and positions: what the arm reads now.

#include <CLI/CLI.hpp>

#include <cstdio>
#include <string>
#include <vector>

#include "ArgumentChecks.h"
#include "ArmWork.h"
#include "Commands.h"
#include "Connection.h"
#include "NodeCommands.h"
#include "jorvane/arm/Arm.h"

namespace jorvane_tool {

namespace {

// Reads the arm once and prints its sensor values or its motor positions. Each command's callback
// runs its function under runGuarded and leaves the status in the shared options, which must
// outlive the parsing. With --node the work goes to the service's variant; otherwise a Connection
// opens the line for the configured arm. Nothing here starts a motion.
int sensors(const CommonOptions& options) {
    if (usesNode(options)) {
        return sensorsOnNode(options);
    }
    Connection line(options);
    const ConfiguredArm configured(options.config);
    jorvane::Arm& arm = line.open(configured);
    const std::vector<int> ids = sensorControllerIds(arm);
    std::vector<std::vector<std::int16_t>> readings;
    for (std::size_t i = 0; i < ids.size(); ++i) {
        // Asked by index and not by ID, so readings[i] belongs to ids[i], the pairing that
        // printSensors is given.
        readings.push_back(arm.readSensors(static_cast<int>(i)));
    }
    printSensors(ids, readings, options.json);
    return kExitDone;
}

int positions(const CommonOptions& options) {
    // Decided before a Connection is made, since in this case the service holds the line.
    if (usesNode(options)) {
        return positionsOnNode(options);
    }
    Connection line(options);
    const ConfiguredArm configured(options.config);
    // The line is opened while the arguments are evaluated, in no fixed order; that does no harm,
    // as the geometry comes from the configuration alone.
    printPositions(configured.geometry(), line.open(configured).readEncoders(), options.json);
    return kExitDone;
}

}  // namespace

void addSensorsCommand(CLI::App& app, CommonOptions& options) {
    CLI::App* command = app.add_subcommand("sensors", "Read every sensor controller's values.");
    addLineOptions(*command, options);
    addConfigOption(*command, options);
    addJsonFlag(*command, options);
    command->callback([&options] {
        options.exitCode = runGuarded(options, [&options] { return sensors(options); });
    });
}

void addPositionsCommand(CLI::App& app, CommonOptions& options) {
    CLI::App* command =
        app.add_subcommand("positions",
                           "Read every motor's position (counts and degrees) and the gripper's.");
    addLineOptions(*command, options);
    addConfigOption(*command, options);
    addJsonFlag(*command, options);
    command->callback([&options] {
        options.exitCode = runGuarded(options, [&options] { return positions(options); });
    });
}

}  // namespace jorvane_tool
