// jog, move, pose and gripper: single joints, the tool point, the gripper.

#include <CLI/CLI.hpp>

#include <algorithm>
#include <array>
#include <climits>
#include <cstdint>
#include <cstdio>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "ArgumentChecks.h"
#include "ArmReports.h"
#include "ArmText.h"
#include "Commands.h"
#include "Connection.h"
#include "NodeCommands.h"
#include "jorvane/arm/CArmControl.h"
#include "jorvane/common/Exception.h"
#include "jorvane/config/ConfigFile.h"
#include "jorvane/kinematics/JointParameters.h"

namespace jorvane_tool {

namespace {

constexpr std::int32_t kWaitForRest = 1;  // wait mode: status "at rest"

// The counts of a --by jog, from where the motor stands (read first).
// @throw ArmFailure when that leaves the range: nothing moved
std::int32_t turnTarget(CArmControl& arm, const JogArguments& jog) {
    const CMotBase& motor = arm.robotBase().motor(jog.motor);
    const double present = degreesOf(motor, arm.readMotorEncoder(jog.motor, true));
    const JointTarget target = jointTarget(motor, jog.motor, present + *jog.by);
    if (!target.refusal.empty()) {
        throw ArmFailure("jog: motor " + std::to_string(jog.motor) + " stands at " +
                         degreesText(present) + " degrees, and " + target.refusal +
                         "; nothing moved");
    }
    return target.encoder;
}

int jog(const CommonOptions& options, const JogArguments& jog) {
    if (usesNode(options)) {
        return jogOnNode(options, jog);
    }
    Connection line(options);
    const ConfiguredArm configured(options.config);
    const std::optional<std::int32_t> absolute = checkJog(configured, jog);
    CArmControl& arm = line.openArm(configured).arm();
    const CMotBase& motor = arm.robotBase().motor(jog.motor);
    const std::int32_t encoder = absolute ? *absolute : turnTarget(arm, jog);
    std::printf("motor %d: to %s degrees (position %d)\n", jog.motor,
                degreesText(degreesOf(motor, encoder)).c_str(), encoder);
    std::fflush(stdout);
    int status = kExitDone;
    try {
        status = runMotion(arm, [&] {
            arm.moveMotorToEncoder(jog.motor, encoder, true, jog.tolerance, jog.timeout);
            arm.waitForMotor(jog.motor, 0, 0, kWaitForRest, jog.timeout);
        });
    } catch (const MotorTimeoutException&) {
        const std::int32_t at = arm.readMotorEncoder(jog.motor, false);
        throw ArmFailure("motor " + std::to_string(jog.motor) + " did not get there within " +
                         std::to_string(jog.timeout) + " ms: it stands at position " +
                         std::to_string(at) + " (is the arm calibrated? is something in the way?)");
    }
    if (status != kExitDone) {
        return status;
    }
    const std::int32_t position = arm.readMotorEncoder(jog.motor, true);
    std::printf("motor %d: stands at %s degrees (position %d)\n", jog.motor,
                degreesText(degreesOf(motor, position)).c_str(), position);
    return kExitDone;
}

int pose(const CommonOptions& options) {
    if (usesNode(options)) {
        return poseOnNode(options);
    }
    Connection line(options);
    const ConfiguredArm configured(options.config);
    configured.requireKinematics("pose");
    CArmControl& arm = line.openArm(configured).arm();
    std::array<double, 6> pose{};
    arm.readPose(pose);
    printPose(pose, options.json);
    return kExitDone;
}

int move(const CommonOptions& options, const std::vector<double>& values) {
    if (usesNode(options)) {
        return moveOnNode(options, values);
    }
    Connection line(options);
    const ConfiguredArm configured(options.config);
    PoseRequest request = checkMove(configured, values);
    CArmControl& arm = line.openArm(configured).arm();
    if (request.keepsOrientation) {
        std::array<double, 6> present{};
        arm.readPose(present);
        std::copy(present.begin() + 3, present.end(), request.pose.begin() + 3);
    }
    // readPose has just read the positions that X Y Z alone keep.
    const PoseTargets targets =
        poseTargets(arm, request, arm.readAllEncoders(!request.keepsOrientation));
    if (!targets.refusal.empty()) {
        throw ArmFailure("move: " + targets.refusal + "; nothing moved");
    }
    const int status =
        runMotion(arm, [&] { arm.moveAllMotorsToEncoders(targets.encoders, true, 0); });
    if (status != kExitDone) {
        return status;
    }
    std::array<double, 6> reached{};
    arm.readPose(reached);
    printPose(reached, false);
    return kExitDone;
}

int gripper(const CommonOptions& options, const std::string& action, std::int32_t tolerance) {
    if (usesNode(options)) {
        return gripperOnNode(options, action, tolerance);
    }
    Connection line(options);
    const ConfiguredArm configured(options.config);
    checkGripper(configured);
    CArmControl& arm = line.openArm(configured).arm();
    const int status = runMotion(arm, [&] {
        if (action == "open") {
            arm.moveGripperOpen(true, tolerance);
        } else {
            arm.moveGripperClosed(true, tolerance);
        }
    });
    if (status != kExitDone) {
        return status;
    }
    std::printf("gripper %s: position %d\n", action == "open" ? "open" : "closed",
                arm.readMotorEncoder(arm.motorCount() - 1, true));
    return kExitDone;
}

}  // namespace

void addJogCommand(CLI::App& app, CommonOptions& options) {
    auto jogOptions = std::make_shared<JogArguments>();
    CLI::App* command = app.add_subcommand("jog",
                                           "Turn one joint to DEGREES (or --by DEGREES from where "
                                           "it stands) and wait until it stands.");
    command->add_option("MOTOR", jogOptions->motor, "motor index, from 0")
        ->required()
        ->check(wholeNumber(LLONG_MIN));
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
        ->add_option("--timeout", jogOptions->timeout,
                     "milliseconds to wait for arrival, and again for rest (0: no limit)")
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
    command->callback([&options] {
        options.exitCode = runGuarded(options, [&options] { return pose(options); });
    });
}

void addGripperCommand(CLI::App& app, CommonOptions& options) {
    struct GripperOptions {
        std::string action;
        std::int32_t tolerance = 100;
    };
    auto gripperOptions = std::make_shared<GripperOptions>();
    CLI::App* command =
        app.add_subcommand("gripper", "Open or close the gripper and wait until it is there.");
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
        options.exitCode = runGuarded(options, [&options, gripperOptions] {
            return gripper(options, gripperOptions->action, gripperOptions->tolerance);
        });
    });
}

}  // namespace jorvane_tool
