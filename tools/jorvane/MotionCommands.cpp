// jog, move, pose and gripper: single joints, the tool point, the gripper.

#include <CLI/CLI.hpp>

#include <climits>
#include <cstdint>
#include <memory>
#include <optional>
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

// The request is checked against the configuration before open(), so a jog that checkJog rejects
// sends nothing. Its result is handed on to jogWith, so the check's outcome is not worked out
// twice.
int jog(const CommonOptions& options, const JogArguments& jog) {
    if (usesNode(options)) {
        return jogOnNode(options, jog);
    }
    Connection line(options);
    const ConfiguredArm configured(options.config);
    const std::optional<std::int32_t> absolute = checkJog(configured, jog);
    // open() keeps its default here, so every configured motor is asked for its state before
    // jogWith gets the arm. runMotion is passed in as the way to run the motion, which puts the
    // Ctrl-C watch around it.
    return jogWith(line.open(configured), configured, jog, absolute, runMotion);
}

// Reads and prints without moving, so it needs no runMotion. The kinematics are required before
// the line opens, since a pose cannot be worked out without them.
int pose(const CommonOptions& options) {
    if (usesNode(options)) {
        return poseOnNode(options);
    }
    Connection line(options);
    const ConfiguredArm configured(options.config);
    configured.requireKinematics("pose");
    printPose(line.open(configured).readPose().values(), options.json);
    return kExitDone;
}

// checkMove turns the plain list of numbers into a request while the line is still closed;
// moveWith then works from that request and not from the raw values.
int move(const CommonOptions& options, const std::vector<double>& values) {
    if (usesNode(options)) {
        return moveOnNode(options, values);
    }
    Connection line(options);
    const ConfiguredArm configured(options.config);
    const PoseRequest request = checkMove(configured, values);
    return moveWith(line.open(configured), configured, request, runMotion);
}

// The configuration must pass checkGripper before the line is opened. The action arrives as text
// that the parser has already limited to "open" or "close".
int gripper(const CommonOptions& options, const std::string& action, std::int32_t tolerance) {
    if (usesNode(options)) {
        return gripperOnNode(options, action, tolerance);
    }
    Connection line(options);
    const ConfiguredArm configured(options.config);
    checkGripper(configured);
    return gripperWith(line.open(configured), configured, action, tolerance, runMotion);
}

}  // namespace

void addJogCommand(CLI::App& app, CommonOptions& options) {
    // Parsed values land here after this function has returned, so the callback shares ownership.
    // options is captured by reference and must outlive the parsing.
    auto jogOptions = std::make_shared<JogArguments>();
    CLI::App* command = app.add_subcommand("jog",
                                           "Turn one joint to DEGREES (or --by DEGREES from where "
                                           "it stands) and wait until it stands.");
    // The lowest possible bound lets negative numbers through the parser; the number of motors is
    // not known until jog() has read the configuration.
    command->add_option("MOTOR", jogOptions->motor, "motor index, from 0")
        ->required()
        ->check(wholeNumber(LLONG_MIN));
    // Neither DEGREES nor --by is marked as required or as excluding the other, so the parser
    // accepts both, one or none, and checkJog receives whatever was given.
    command->add_option("DEGREES", jogOptions->degrees, "the joint angle to go to")
        ->check(finiteNumber());
    command->add_option("--by", jogOptions->by, "turn by this many degrees instead")
        ->check(finiteNumber());
    command
        ->add_option("--tolerance", jogOptions->tolerance,
                     "arrival within this many counts (at least 1)")
        ->capture_default_str()
        ->check(wholeNumber(1));
    command
        ->add_option(
            "--timeout", jogOptions->timeout,
            "milliseconds to wait for arrival (0: no limit); then the motor holds where it stands")
        ->capture_default_str()
        ->check(wholeNumber(0));
    addLineOptions(*command, options);
    addConfigOption(*command, options);
    command->callback([&options, jogOptions] {
        options.exitCode =
            runGuarded(options, [&options, jogOptions] { return jog(options, *jogOptions); });
    });
}

void addMoveCommand(CLI::App& app, CommonOptions& options) {
    auto target = std::make_shared<std::vector<double>>();
    CLI::App* command = app.add_subcommand("move",
                                           "Move the tool point to X Y Z (keeping its orientation) "
                                           "or X Y Z PHI THETA PSI (degrees) and wait.");
    // The parser only bounds the count: 3 to 6 finite numbers pass, so lists of 4 or 5 also reach
    // checkMove.
    command->add_option("POSE", *target, "X Y Z [PHI THETA PSI]")
        ->required()
        ->expected(3, 6)
        ->check(finiteNumber());
    addLineOptions(*command, options);
    addConfigOption(*command, options);
    command->callback([&options, target] {
        options.exitCode =
            runGuarded(options, [&options, target] { return move(options, *target); });
    });
}

void addPoseCommand(CLI::App& app, CommonOptions& options) {
    CLI::App* command =
        app.add_subcommand("pose", "Where the tool point is: x y z and phi theta psi (degrees).");
    addLineOptions(*command, options);
    addConfigOption(*command, options);
    addJsonFlag(*command, options);
    // This command has no arguments of its own, so the shared options are all that the callback
    // captures.
    command->callback([&options] {
        options.exitCode = runGuarded(options, [&options] { return pose(options); });
    });
}

void addGripperCommand(CLI::App& app, CommonOptions& options) {
    struct GripperOptions {
        std::string action;
        // Used when --tolerance is absent; capture_default_str below copies it into the help text,
        // so it must be set before the option is added.
        std::int32_t tolerance = 100;
    };
    auto gripperOptions = std::make_shared<GripperOptions>();
    CLI::App* command =
        app.add_subcommand("gripper", "Open or close the gripper and wait until it is there.");
    // The match is exact, capitals included: "Open" is turned down while parsing, before gripper()
    // runs.
    command->add_option("ACTION", gripperOptions->action, "open or close")
        ->required()
        ->check(CLI::IsMember({"open", "close"}));
    command
        ->add_option("--tolerance", gripperOptions->tolerance,
                     "arrival within this many counts (at least 1)")
        ->capture_default_str()
        ->check(wholeNumber(1));
    addLineOptions(*command, options);
    addConfigOption(*command, options);
    command->callback([&options, gripperOptions] {
        // The inner function runs inside runGuarded, so whatever gripper() throws becomes a
        // message and an exit status and does not reach the parser.
        options.exitCode = runGuarded(options, [&options, gripperOptions] {
            return gripper(options, gripperOptions->action, gripperOptions->tolerance);
        });
    });
}

}  // namespace jorvane_tool
