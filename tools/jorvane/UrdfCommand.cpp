// jorvane urdf CONFIG: the arm's robot description (URDF) for ROS 2's tools,
// on standard output.

#include <CLI/CLI.hpp>

#include <cstdio>
#include <memory>
#include <string>

#include "Commands.h"
#include "Connection.h"
#include "RosDescription.h"
#include "ServeOptions.h"
#include "jorvane/config/ConfigFile.h"
#include "jorvane/description/RobotDescription.h"

namespace jorvane_tool {

namespace {

struct UrdfOptions {
    std::string file;
    std::string name;
    double metresPerUnit = 0.001;
};

int urdf(const UrdfOptions& u) {
    const jorvane::RobotDescription description =
        describeConfigFile(u.file, rosNamespace(u.name), u.metresPerUnit);
    std::fputs(description.urdf().c_str(), stdout);
    // The text may wait in stdout's buffer until here. main ignores SIGPIPE, so a reader that has
    // gone can make the flush fail and give a failure status instead of killing the process.
    return std::fflush(stdout) == 0 ? kExitDone : kExitArmFailed;
}

}  // namespace

// "/arm1" becomes "arm1", and "/" alone becomes empty, as if no name had been given. One slash is
// dropped at most; what is left must pass isValidRosName.
std::string rosNamespace(std::string text) {
    if (!text.empty() && text[0] == '/') {
        text.erase(0, 1);  // ROS 2 writes namespaces from the root
    }
    // Empty skips the check because it stands for no name; the caller decides what that means, and
    // ros2Config puts the default node name there.
    if (!text.empty() && !jorvane::serve::isValidRosName(text)) {
        throw UsageError("--name '" + text + "' is not a ROS 2 namespace");
    }
    return text;
}

jorvane::RobotDescription describeConfigFile(const std::string& file, const std::string& nameSpace,
                                             double metresPerUnit) {
    ConfigFile config(file);
    // Checked before the geometry is read, so that an unreadable file is reported by its path.
    if (!config.good()) {
        throw UsageError("cannot read '" + file + "'");
    }
    jorvane::DescriptionOptions options;
    options.metresPerUnit = metresPerUnit;
    // The links match the node's frames only if both were given the same namespace.
    options.linkPrefix = jorvane::linkPrefixFor(nameSpace);
    return jorvane::RobotDescription(jorvane::readArmGeometry(config), options);
}

void addUrdfCommand(CLI::App& app, CommonOptions& options) {
    // The callback holds a share too, since parse fills the fields and runs it after this function
    // has returned.
    auto urdfOptions = std::make_shared<UrdfOptions>();
    CLI::App* command = app.add_subcommand(
        "urdf",
        "Write the arm's robot description (URDF) for ROS 2's tools: links, joints with the "
        "configured ranges and speed limits, the gripper and the tool frame. Nothing is sent.");
    command->add_option("CONFIG", urdfOptions->file, "the configuration file")->required();
    command->add_option("--name", urdfOptions->name,
                        "the node's ROS 2 namespace, as jorvane-serve --name has it: links get "
                        "the frame names the node publishes (arm1_base, ...)");
    command
        ->add_option("--metres-per-unit", urdfOptions->metresPerUnit,
                     "metres per length unit of the configuration")
        ->check(CLI::PositiveNumber)
        ->capture_default_str();
    command->callback([&options, urdfOptions] {
        options.config = urdfOptions->file;
        options.exitCode = runGuarded(options, [urdfOptions] { return urdf(*urdfOptions); });
    });
}

}  // namespace jorvane_tool
