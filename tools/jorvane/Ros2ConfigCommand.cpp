// jorvane ros2-config CONFIG DIR: a starting point for MoveIt beside the
// URDF: the semantic description, joint limits, the solver and the
// controller that the node's trajectory action serves.

#include <CLI/CLI.hpp>

#include <cstdio>
#include <filesystem>
#include <fstream>
#include <memory>
#include <string>
#include <utility>
#include <vector>

#include "Commands.h"
#include "Connection.h"
#include "RosDescription.h"
#include "ServeOptions.h"

namespace jorvane_tool {

namespace {

namespace fs = std::filesystem;

struct Ros2ConfigOptions {
    std::string file;
    std::string directory;
    std::string name;
    // The default takes the configuration's lengths as millimetres: 250 units become 0.25 m.
    double metresPerUnit = 0.001;
    bool force = false;
};

// The five texts are built in memory before the disk is touched, so a configuration that cannot be
// read or described throws out of here with DIR unchanged.
int ros2Config(const Ros2ConfigOptions& o) {
    std::string name = rosNamespace(o.name);
    // No --name and a bare "/" both end up empty here. The urdf command passes the empty name on
    // instead of putting the default in its place.
    if (name.empty()) {
        name = jorvane::serve::defaultNodeName();  // as jorvane-serve names itself
    }
    const jorvane::RobotDescription description = describeConfigFile(o.file, name, o.metresPerUnit);

    const fs::path dir(o.directory);
    const std::vector<std::pair<fs::path, std::string>> files = {
        {dir / "arm.urdf", description.urdf()},
        {dir / "arm.srdf", description.srdf()},
        {dir / "joint_limits.yaml", description.jointLimitsYaml()},
        {dir / "kinematics.yaml", description.kinematicsYaml()},
        {dir / "moveit_controllers.yaml", description.moveitControllersYaml(name)},
    };
    // All or nothing: no file is written while one is in the way.
    for (const auto& [path, text] : files) {
        if (!o.force && fs::exists(path)) {
            throw UsageError(path.string() + " exists (--force replaces it)");
        }
    }
    // With an error_code the call reports failure instead of throwing filesystem_error, so the
    // user gets a UsageError that names DIR. A directory that is there already is no error.
    std::error_code error;
    fs::create_directories(dir, error);
    if (error) {
        throw UsageError("cannot make " + dir.string() + ": " + error.message());
    }
    for (const auto& [path, text] : files) {
        // Binary mode keeps the line ends as built; truncation drops the tail of a longer file
        // that --force replaces.
        std::ofstream out(path, std::ios::binary | std::ios::trunc);
        out << text;
        // The text may still sit in the stream's buffer, so a full disk may show only at the
        // flush. The path is printed after that, once its text has been handed over.
        if (!out.flush()) {
            throw UsageError("cannot write " + path.string());
        }
        std::printf("%s\n", path.string().c_str());
    }
    return kExitDone;
}

}  // namespace

void addRos2ConfigCommand(CLI::App& app, CommonOptions& options) {
    // Shared because CLI11 fills the fields and runs the callback during parse, after this
    // function has returned.
    auto o = std::make_shared<Ros2ConfigOptions>();
    CLI::App* command = app.add_subcommand(
        "ros2-config",
        "Write the URDF and a MoveIt starting point into DIR: arm.urdf, arm.srdf, "
        "joint_limits.yaml, kinematics.yaml, moveit_controllers.yaml. Nothing is sent.");
    command->add_option("CONFIG", o->file, "the configuration file")->required();
    command->add_option("DIR", o->directory, "where the files go (made if missing)")->required();
    command->add_option("--name", o->name,
                        "the node's ROS 2 namespace, as jorvane-serve --name has it (default: "
                        "the host name, as jorvane-serve's)");
    command
        ->add_option("--metres-per-unit", o->metresPerUnit,
                     "metres per length unit of the configuration")
        ->check(CLI::PositiveNumber)
        ->capture_default_str();
    command->add_flag("--force", o->force, "replace files that exist");
    command->callback([&options, o] {
        options.config = o->file;
        options.exitCode = runGuarded(options, [o] { return ros2Config(*o); });
    });
}

}  // namespace jorvane_tool
