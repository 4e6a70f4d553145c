#pragma once

// Everything the tool can check without the line, done before the line is
// opened: a refusal here sends nothing and ends with exit status 2.

#include <CLI/CLI.hpp>

#include <array>
#include <climits>
#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "CommonOptions.h"
#include "ToolErrors.h"
#include "jorvane/arm/ArmGeometry.h"

namespace jorvane_tool {

// Checks on an option's text, before CLI11 converts it: CLI11 reads "" as 0
// and takes "nan" and "inf" as numbers.
CLI::Validator wholeNumber(long long least, long long most = LLONG_MAX);
CLI::Validator finiteNumber(double least);
CLI::Validator finiteNumber();

// A file to read must be a regular file: a folder fails late with a
// puzzling message, a FIFO blocks until someone writes, /dev/zero never ends.
// "" when it is one, else why not ("it is a folder").
std::string whyNotReadable(const std::string& path);
// @throw UsageError "cannot read <what> '<path>': <reason>"
void requireReadableFile(const std::string& path, const std::string& what);
// A file to write: a regular file, a new one, or a character device such as
// /dev/null. @throw UsageError "cannot write <what> '<path>': <reason>"
void requireWritableFile(const std::string& path, const std::string& what);

// --port or --device, and a --capture file that can be written.
// @throw UsageError
void requireLineOptions(const CommonOptions& options);

// The subcommand that a mistyped name most likely meant (edit distance at
// most 2), or "".
std::string nearestName(const std::string& typed, const std::vector<std::string>& names);

// The arm as its configuration file describes it, read with no line: what
// every argument is checked against. A bare name is looked for in the
// current folder, then among the installed samples. The file's problems are
// printed as jorvane check prints them.
class ConfiguredArm {
public:
    // @throw ConfigRejected for a file that cannot be found, read or used
    explicit ConfiguredArm(const std::string& name);
    ~ConfiguredArm();
    ConfiguredArm(const ConfiguredArm&) = delete;
    ConfiguredArm& operator=(const ConfiguredArm&) = delete;

    // The file found for the name.
    const std::string& file() const { return file_; }
    const jorvane::ArmGeometry& geometry() const { return geometry_; }
    int motorCount() const { return geometry_.motorCount(); }

    // @throw UsageError "<command>: motor N does not exist (...)"
    void requireMotor(const std::string& command, int motor) const;
    // @throw ConfigRejected when the model name selects no kinematics model
    void requireKinematics(const std::string& command) const;
    // The model; only after requireKinematics.
    const ZVK::OrvaneKinematics& kinematics() const { return *kinematics_; }
    // Where the arm stands after calibration, each inside its motor's range:
    // the positions a pose is solved near before the real ones are known.
    std::vector<std::int32_t> startPositions() const;

private:
    std::string file_;
    jorvane::ArmGeometry geometry_;
    std::unique_ptr<ZVK::OrvaneKinematics> kinematics_;
};

// "-170.0 to 185.0 degrees": a motor's range as a person reads it.
std::string rangeText(const jorvane::ArmGeometry& geometry, int motor);

// The counts for a joint angle in degrees, or why there are none (outside
// the motor's range); motor is the index, for the message.
struct JointTarget {
    std::int32_t encoder = 0;
    std::string refusal;
};
JointTarget jointTarget(const jorvane::ArmGeometry& geometry, int index, double degrees);

// What jog was given.
struct JogArguments {
    int motor = 0;
    std::optional<double> degrees;
    std::optional<double> by;
    std::int32_t tolerance = 100;
    std::int32_t timeout = 60000;  // 0: no limit
};
// The target of an absolute jog; for --by, a turn that fits the range from
// somewhere (the position it starts from is not known yet).
// @throw UsageError
std::optional<std::int32_t> checkJog(const ConfiguredArm& arm, const JogArguments& jog);

// A pose as move takes it: x y z in the configuration's length unit, angles
// in radians; keepsOrientation when only X Y Z were given.
struct PoseRequest {
    std::array<double, 6> pose{};
    bool keepsOrientation = false;
};
// "x 5000, y 0, z 0" (and the angles in degrees when they were given).
std::string poseText(const PoseRequest& request);

// The encoder targets of a pose solved near present (one per motor), every
// one inside its motor's range, or why there are none.
struct PoseTargets {
    std::vector<std::int32_t> encoders;
    std::string refusal;
};
PoseTargets poseTargets(const ConfiguredArm& arm, const PoseRequest& request,
                        const std::vector<std::int32_t>& present);

// move's X Y Z [PHI THETA PSI] (degrees), solved near the start positions
// where the present orientation does not matter.
// @throw UsageError, ConfigRejected
PoseRequest checkMove(const ConfiguredArm& arm, const std::vector<double>& values);

// The gripper is configured and both its targets lie in the last motor's
// range. @throw UsageError, ConfigRejected
void checkGripper(const ConfiguredArm& arm);

}  // namespace jorvane_tool
