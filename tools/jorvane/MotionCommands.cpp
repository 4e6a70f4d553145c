// jog, move, pose and gripper: single joints, the tool point, the gripper.

#include <CLI/CLI.hpp>
#include <nlohmann/json.hpp>

#include <algorithm>
#include <array>
#include <cstdio>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "ArmText.h"
#include "Commands.h"
#include "Connection.h"
#include "jorvane/arm/CArmControl.h"
#include "jorvane/common/Exception.h"
#include "jorvane/config/ConfigFile.h"
#include "jorvane/kinematics/JointParameters.h"

namespace jorvane_tool {

namespace {

constexpr std::int32_t kWaitForRest = 1;  // wait mode: status "at rest"

struct JogOptions {
    int motor = 0;
    std::optional<double> degrees;
    std::optional<double> by;
    std::int32_t tolerance = 100;
    std::int32_t timeout = 60000;
};

// Turns one joint and reports where it came to rest. Arguments that can be judged alone are
// checked before the line is opened; the motor index and the angle need the arm's configuration
// and are checked after, but before anything moves.
int jog(const CommonOptions& options, const JogOptions& jog) {
    // Equal means both given or neither given, and both are mistakes.
    if (jog.degrees.has_value() == jog.by.has_value()) {
        throw UsageError(
            "jog: give the angle to go to (DEGREES) or the angle to turn by (--by DEGREES)");
    }
    Connection line(options);
    CArmControl& arm = line.openArm().arm();
    if (jog.motor < 0 || jog.motor >= arm.motorCount()) {
        throw UsageError("jog: motor " + std::to_string(jog.motor) +
                         " does not exist (the arm has motors 0 to " +
                         std::to_string(arm.motorCount() - 1) + ")");
    }
    const CMotBase& motor = arm.robotBase().motor(jog.motor);
    double target = jog.degrees.value_or(0.0);
    if (jog.by) {
        // A relative turn starts from the encoder's reading, not from the last target: standing at
        // 30 degrees, --by -10 gives 20.
        target = degreesOf(motor, arm.readMotorEncoder(jog.motor, true)) + *jog.by;
    }
    // By the encoder range: a joint configured with a negative angleRange
    // has no angle "in range", yet its encoders move.
    const std::int32_t encoder =
        ZVK::angleToEncoder(target * kRadiansPerDegree, motor.jointParameters());
    if (!motor.encoderInRange(encoder)) {
        // Degrees may fall as counts rise, so the angle of encoderMin() can be the larger one; min
        // and max below put the lower first.
        const double a = degreesOf(motor, motor.encoderMin());
        const double b = degreesOf(motor, motor.encoderMax());
        throw UsageError("jog: " + degreesText(target) + " degrees lies outside motor " +
                         std::to_string(jog.motor) + "'s range " + degreesText(std::min(a, b)) +
                         " to " + degreesText(std::max(a, b)) + " degrees");
    }
    std::printf("motor %d: to %s degrees (position %d)\n", jog.motor, degreesText(target).c_str(),
                encoder);
    // Without the flush a piped standard output could hold this line back until the motion is
    // over.
    std::fflush(stdout);
    int status = kExitDone;
    try {
        status = runMotion(arm, [&] {
            // The timeout applies to each of the two waits, so the default of 60000 ms allows up
            // to two minutes in all. Arrival only means within the tolerance; the second wait lets
            // the joint come to rest before its position is reported.
            arm.moveMotorToEncoder(jog.motor, encoder, true, jog.tolerance, jog.timeout);
            arm.waitForMotor(jog.motor, 0, 0, kWaitForRest, jog.timeout);
        });
    } catch (const MotorTimeoutException&) {
        // The timeout alone does not say where the joint stopped, so its position is read for the
        // message before the error is replaced by an ArmFailure.
        const std::int32_t at = arm.readMotorEncoder(jog.motor, false);
        throw ArmFailure("motor " + std::to_string(jog.motor) + " did not get there within " +
                         std::to_string(jog.timeout) + " ms: it stands at position " +
                         std::to_string(at) + " (is the arm calibrated? is something in the way?)");
    }
    // Any other status goes straight to the caller, without a final position line that would read
    // like success.
    if (status != kExitDone) {
        return status;
    }
    const std::int32_t position = arm.readMotorEncoder(jog.motor, true);
    std::printf("motor %d: stands at %s degrees (position %d)\n", jog.motor,
                degreesText(degreesOf(motor, position)).c_str(), position);
    return kExitDone;
}

// Poses are kept in radians and shown in degrees; the positions x, y and z are not converted.
constexpr double kDegreesPerRadian = 1.0 / kRadiansPerDegree;

// ordered_json keeps the keys in the order written here; the plain json type would sort them by
// name.
nlohmann::ordered_json poseJson(const std::array<double, 6>& pose) {
    return {{"x", pose[0]},
            {"y", pose[1]},
            {"z", pose[2]},
            {"phi", pose[3] * kDegreesPerRadian},
            {"theta", pose[4] * kDegreesPerRadian},
            {"psi", pose[5] * kDegreesPerRadian}};
}

void printPose(const std::array<double, 6>& pose) {
    std::printf("x %.2f  y %.2f  z %.2f  phi %.2f  theta %.2f  psi %.2f  (angles in degrees)\n",
                pose[0], pose[1], pose[2], pose[3] * kDegreesPerRadian, pose[4] * kDegreesPerRadian,
                pose[5] * kDegreesPerRadian);
}

int pose(const CommonOptions& options) {
    Connection line(options);
    CArmControl& arm = line.openArm().arm();
    std::array<double, 6> pose{};
    arm.readPose(pose);
    if (options.json) {
        std::printf("%s\n", poseJson(pose).dump(2).c_str());
    } else {
        printPose(pose);
    }
    return kExitDone;
}

int move(const CommonOptions& options, const std::vector<double>& target) {
    // The parser accepts three to six numbers, so four and five have to be turned away here,
    // before the line is opened.
    if (target.size() != 3 && target.size() != 6) {
        throw UsageError("move: give X Y Z, or X Y Z PHI THETA PSI (angles in degrees)");
    }
    Connection line(options);
    CArmControl& arm = line.openArm().arm();
    std::array<double, 6> pose{};
    // With six numbers every element is overwritten below, so the present pose need not be read.
    if (target.size() == 3) {
        arm.readPose(pose);  // keeps the present orientation
    }
    for (std::size_t i = 0; i < target.size(); ++i) {
        // Only given angles are converted, 90 becoming about 1.571; with three numbers the loop
        // stops before the orientation from readPose, which is already in radians.
        pose[i] = i < 3 ? target[i] : target[i] * kRadiansPerDegree;
    }
    const int status = runMotion(arm, [&] {
        arm.moveToPose(pose[0], pose[1], pose[2], pose[3], pose[4], pose[5], true);
    });
    if (status != kExitDone) {
        return status;
    }
    std::array<double, 6> reached{};
    // Read back from the arm, so what is printed is the pose reached and not the one asked for.
    arm.readPose(reached);
    printPose(reached);
    return kExitDone;
}

int gripper(const CommonOptions& options, const std::string& action, std::int32_t tolerance) {
    Connection line(options);
    CArmControl& arm = line.openArm().arm();
    // Checked before any motion; the report at the end also takes the last motor to be the
    // gripper, which holds only when there is one.
    if (!arm.gripperIsPresent()) {
        throw UsageError("gripper: " + options.config +
                         " has no gripper ([GRIPPER] isPresent is not \"YES\")");
    }
    const int status = runMotion(arm, [&] {
        if (action == "open") {
            arm.moveGripperOpen(true, tolerance);
        } else {
            // Anything but "open" closes; the IsMember check in addGripperCommand keeps other
            // words from getting here.
            arm.moveGripperClosed(true, tolerance);
        }
    });
    if (status != kExitDone) {
        return status;
    }
    // With seven motors the gripper is index 6.
    std::printf("gripper %s: position %d\n", action == "open" ? "open" : "closed",
                arm.readMotorEncoder(arm.motorCount() - 1, true));
    return kExitDone;
}

}  // namespace

void addJogCommand(CLI::App& app, CommonOptions& options) {
    // The callback runs after this function has returned, so the values live in a shared_ptr that
    // the callback holds. options is captured by reference and must still exist when parsing
    // happens.
    auto jogOptions = std::make_shared<JogOptions>();
    CLI::App* command = app.add_subcommand("jog",
                                           "Turn one joint to DEGREES (or --by DEGREES from where "
                                           "it stands) and wait until it stands.");
    command->add_option("MOTOR", jogOptions->motor, "motor index, from 0")->required();
    // Neither DEGREES nor --by is required here, since the parser would accept both or none; jog()
    // insists on exactly one.
    command->add_option("DEGREES", jogOptions->degrees, "the joint angle to go to");
    command->add_option("--by", jogOptions->by, "turn by this many degrees instead");
    command->add_option("--tolerance", jogOptions->tolerance, "arrival within this many counts")
        ->capture_default_str();
    command
        ->add_option("--timeout", jogOptions->timeout,
                     "milliseconds to wait for arrival and for rest")
        ->capture_default_str();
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
    // Binds the vector itself, while the callback's copy of the pointer keeps it alive.
    command->add_option("POSE", *target, "X Y Z [PHI THETA PSI]")->required()->expected(3, 6);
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
        // The callback returns nothing, so the result is passed on through options.exitCode.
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
    command->add_option("--tolerance", gripperOptions->tolerance, "arrival within this many counts")
        ->capture_default_str();
    addLineOptions(*command, options);
    addConfigOption(*command, options);
    command->callback([&options, gripperOptions] {
        options.exitCode = runGuarded(options, [&options, gripperOptions] {
            return gripper(options, gripperOptions->action, gripperOptions->tolerance);
        });
    });
}

}  // namespace jorvane_tool
