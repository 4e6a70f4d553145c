/*
 * Turns what the user typed, and the configuration file it relies on, into checked values, or into
 * an exception whose message says what was wrong. Number validators work on the raw option text
 * and file checks on the path. The motion checks work on a ConfiguredArm, which must be built
 * first because it supplies the joint ranges and the kinematics. Mistakes in the arguments end in
 * UsageError, faults in the configuration in ConfigRejected. Angles arrive in degrees and are
 * compared as encoder counts, the unit in which the joint ranges are kept. Nothing here talks to
 * the arm, so a check that depends on where it stands is left to the caller.
 */
#include "ArgumentChecks.h"

#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <climits>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <limits>
#include <stdexcept>

#include "ArmText.h"
#include "ConfigCheck.h"
#include "jorvane/common/Exception.h"
#include "jorvane/config/ConfigSearch.h"
#include "jorvane/kinematics/JointParameters.h"
#include "jorvane/kinematics/KinematicsModels.h"
#include "jorvane/kinematics/NoKinematicsModelException.h"
#include "jorvane/kinematics/NoSolutionException.h"

namespace jorvane_tool {

namespace {

constexpr double kDegreesPerRadian = 1.0 / ZVK::kRadiansPerDegree;
// The most single-character edits at which nearestName still takes a name for a misspelling.
constexpr std::size_t kMostEdits = 2;

std::string inQuotes(const std::string& text) { return "'" + text + "'"; }

// %g: 5000, 0.5, 1e+308; never a page of digits.
std::string numberText(double value) {
    // %g keeps six significant digits, so even "-1.23457e-308" takes 13 characters and 32 are
    // plenty.
    char text[32];
    std::snprintf(text, sizeof text, "%g", value);
    return text;
}

std::string systemReason(int error) { return std::strerror(error); }

// Levenshtein distance: the fewest insertions, deletions and replacements that turn a into b. Only
// one row of the table is kept, where row[j] is the distance from the part of a read so far to the
// first j characters of b. Swapped letters count as two edits, so "jgo" is 2 away from "jog". Case
// counts as a difference.
std::size_t editDistance(const std::string& a, const std::string& b) {
    std::vector<std::size_t> row(b.size() + 1);
    for (std::size_t j = 0; j <= b.size(); ++j) {
        row[j] = j;
    }
    for (std::size_t i = 1; i <= a.size(); ++i) {
        // The value up and to the left, saved before row[0] is overwritten; the loop needs it for
        // a match or a replacement.
        std::size_t diagonal = row[0];
        row[0] = i;
        for (std::size_t j = 1; j <= b.size(); ++j) {
            const std::size_t above = row[j];
            // At this point row[j] still belongs to the previous row and row[j - 1] already to
            // this one, so the three candidates are deletion, insertion, and replacement, which is
            // free when the characters match.
            row[j] = std::min({row[j] + 1, row[j - 1] + 1, diagonal + (a[i - 1] != b[j - 1])});
            diagonal = above;
        }
    }
    return row[b.size()];
}

}  // namespace

// Accepts decimal text from least to most, both included. By CLI11's convention the validator
// returns an empty string to accept and a message to refuse: with limits 0 and 5, "7" gives "must
// be a whole number from 0 to 5, not '7'".
CLI::Validator wholeNumber(long long least, long long most) {
    // Beyond INT_MAX CLI11's conversion refuses the value itself.
    const bool openEnded = most >= INT_MAX;
    std::string wanted = "a whole number";
    if (openEnded && least > INT_MIN) {
        wanted += " of at least " + std::to_string(least);
    } else if (!openEnded) {
        wanted += " from " + std::to_string(least) + " to " + std::to_string(most);
    }
    return CLI::Validator(
        [least, most, wanted](std::string& text) -> std::string {
            // strtoll sets errno on overflow but does not clear it on success, so an earlier
            // failure would otherwise look like ERANGE here.
            errno = 0;
            char* end = nullptr;
            const long long value = std::strtoll(text.c_str(), &end, 10);
            // Text left over after the digits refuses "3x" and "2.5". Empty text needs its own
            // test, since there the end pointer already stands on the terminator.
            if (text.empty() || *end != '\0' || errno == ERANGE || value < least || value > most) {
                return "must be " + wanted + ", not " + inQuotes(text);
            }
            return "";
        },
        // As CLI11's own range says it, for --help and the completion.
        openEnded ? std::string()
                  : "INT in [" + std::to_string(least) + " - " + std::to_string(most) + "]");
}

// A least of minus infinity means no lower limit, which also changes the wording of the message.
CLI::Validator finiteNumber(double least) {
    const std::string wanted =
        std::isinf(least) ? "a finite number" : "a finite number of at least " + numberText(least);
    return CLI::Validator(
        [least, wanted](std::string& text) -> std::string {
            char* end = nullptr;
            const double value = std::strtod(text.c_str(), &end);
            // strtod reads "nan" and "inf" as numbers and turns an overflow such as 1e999 into
            // infinity; isfinite refuses all three, so errno need not be looked at.
            if (text.empty() || *end != '\0' || !std::isfinite(value) || value < least) {
                return "must be " + wanted + ", not " + inQuotes(text);
            }
            return "";
        },
        "");
}

CLI::Validator finiteNumber() { return finiteNumber(-std::numeric_limits<double>::infinity()); }

// Returns the reason as text, empty when the file can be read, so that each caller picks its own
// exception. stat follows symbolic links, so a link is judged by what it points to.
std::string whyNotReadable(const std::string& path) {
    struct stat info {};
    if (path.empty()) {
        return "no file named";
    }
    if (::stat(path.c_str(), &info) != 0) {
        return systemReason(errno);
    }
    if (S_ISDIR(info.st_mode)) {
        return "it is a folder";
    }
    if (!S_ISREG(info.st_mode)) {
        return "it is not a regular file";
    }
    if (::access(path.c_str(), R_OK) != 0) {
        return systemReason(errno);
    }
    return "";
}

void requireReadableFile(const std::string& path, const std::string& what) {
    const std::string why = whyNotReadable(path);
    if (!why.empty()) {
        throw UsageError("cannot read " + what + " " + inQuotes(path) + ": " + why);
    }
}

// Tests without opening or creating anything, so an existing file keeps its contents. An existing
// path must itself be writable; for a new one the folder decides. The refuse lambda throws, and
// the steps after each call rely on not being reached.
void requireWritableFile(const std::string& path, const std::string& what) {
    const auto refuse = [&](const std::string& why) {
        throw UsageError("cannot write " + what + " " + inQuotes(path) + ": " + why);
    };
    struct stat info {};
    if (path.empty()) {
        refuse("no file named");
    }
    if (::stat(path.c_str(), &info) == 0) {
        if (S_ISDIR(info.st_mode)) {
            refuse("it is a folder");
        }
        // A FIFO would block until someone reads it.
        if (!S_ISREG(info.st_mode) && !S_ISCHR(info.st_mode)) {
            refuse("it is not a regular file");
        }
        if (::access(path.c_str(), W_OK) != 0) {
            refuse(systemReason(errno));
        }
        return;
    }
    // errno still comes from the stat above. Only "no such file" leaves a chance of creating it;
    // other errors, such as a path that runs through a regular file, are final.
    if (errno != ENOENT) {
        refuse(systemReason(errno));
    }
    // "out/run.cap" gives "out", "run.cap" gives "." and "/run.cap" gives "/", where substr alone
    // would give an empty name.
    const std::size_t slash = path.rfind('/');
    const std::string folder = slash == std::string::npos ? "."
                               : slash == 0               ? "/"
                                                          : path.substr(0, slash);
    if (::stat(folder.c_str(), &info) != 0 || !S_ISDIR(info.st_mode)) {
        refuse("there is no folder " + inQuotes(folder));
    }
    if (::access(folder.c_str(), W_OK) != 0) {
        refuse(systemReason(errno));
    }
}

void requireLineOptions(const CommonOptions& options) {
    // A negative port means none was given; port 0 counts as a choice.
    if (options.port < 0 && options.device.empty()) {
        throw UsageError("which line? give --port N or --device PATH");
    }
    if (!options.capture.empty()) {
        requireWritableFile(options.capture, "the capture file");
    }
}

// Returns an empty string when no name is within kMostEdits. On a tie the earlier name in the list
// wins, because only a smaller distance replaces the best.
std::string nearestName(const std::string& typed, const std::vector<std::string>& names) {
    std::string best;
    std::size_t bestDistance = kMostEdits + 1;
    for (const std::string& name : names) {
        const std::size_t d = editDistance(typed, name);
        if (d < bestDistance) {
            best = name;
            bestDistance = d;
        }
    }
    return best;
}

// The steps go from the cheapest complaint to the most specific: find the file, see that it can be
// read, check its contents, then read the geometry and build the kinematics. A failure before the
// last step throws ConfigRejected, so a constructed object has its geometry; the kinematics may be
// absent.
ConfiguredArm::ConfiguredArm(const std::string& name) : file_(name) {
    // A path is that file, and says itself why it cannot be read.
    if (name.find('/') == std::string::npos) {
        try {
            file_ = jorvane::resolveConfigFile(name);
        } catch (const ConfigFileOpenException& e) {
            throw ConfigRejected("cannot read the configuration file " + inQuotes(name) + ": " +
                                 e.detail() + " (give another with --config FILE)");
        }
    }
    const std::string& file = file_;
    const std::string why = whyNotReadable(file);
    if (!why.empty()) {
        throw ConfigRejected("cannot read the configuration file " + inQuotes(file) + ": " + why +
                             " (give another with --config FILE)");
    }
    const ConfigReport report = checkConfigFile(file);
    if (!report.readable) {
        throw ConfigRejected("cannot read the configuration file " + inQuotes(file) +
                             " (give another with --config FILE)");
    }
    if (report.errors() > 0) {
        // Every error goes to standard error before the throw, so the user can mend them all in
        // one go; findings that are not errors are left out.
        for (const jorvane::ConfigFinding& p : report.problems) {
            if (p.isError()) {
                std::fprintf(stderr, "%s\n", jorvane::formatFinding(p).c_str());
            }
        }
        throw ConfigRejected(file + " has " + std::to_string(report.errors()) +
                             " error(s); nothing was sent to the arm (see jorvane check " + file +
                             ")");
    }
    try {
        geometry_ = jorvane::readArmGeometry(file);
    } catch (const Exception& e) {
        throw ConfigRejected(file + ": " + e.what());
    } catch (const std::invalid_argument& e) {
        throw ConfigRejected(file + ": " + e.what());
    }
    try {
        // On either exception below kinematics_ stays null, and requireKinematics turns that into
        // a message once a command needs the model.
        kinematics_ = jorvane::makeKinematics(geometry_);
    } catch (const ZVK::NoKinematicsModelException&) {
        // Only the commands that solve poses need one.
    } catch (const std::out_of_range&) {
    }
}

ConfiguredArm::~ConfiguredArm() = default;

// Call this before indexing the joints with a motor number from the user: checkJog uses unchecked
// indexing after it.
void ConfiguredArm::requireMotor(const std::string& command, int motor) const {
    if (motor < 0 || motor >= motorCount()) {
        throw UsageError(command + ": motor " + std::to_string(motor) +
                         " does not exist (the arm has motors 0 to " +
                         std::to_string(motorCount() - 1) + ")");
    }
}

void ConfiguredArm::requireKinematics(const std::string& command) const {
    const std::string& name = geometry_.modelName;
    if (!kinematics_) {
        throw ConfigRejected(command + ": " + file_ + " names no kinematics model (modelName \"" +
                             name + "\"; the models are Orvane5W, Orvane6W, Orvane6RG, Orvane6RT)");
    }
}

// A start value outside the encoder range is moved to the nearer end: 31000 in a range of 100 to
// 30000 becomes 30000. Otherwise poseTargets could refuse a pose merely because a motor that the
// model leaves alone starts out of range. std::clamp needs encoderMin to be no greater than
// encoderMax.
std::vector<std::int32_t> ConfiguredArm::startPositions() const {
    std::vector<std::int32_t> positions;
    for (const jorvane::JointGeometry& joint : geometry_.joints) {
        positions.push_back(std::clamp(joint.startEncoder, joint.encoderMin, joint.encoderMax));
    }
    return positions;
}

// Degrees may fall as counts rise, so the two ends are sorted: ends at 170 and -10 are shown as
// -10 to 170. A motor number outside the joints makes at() throw.
std::string rangeText(const jorvane::ArmGeometry& geometry, int motor) {
    const jorvane::JointGeometry& joint = geometry.joints.at(static_cast<std::size_t>(motor));
    const double a = geometry.degrees(motor, joint.encoderMin);
    const double b = geometry.degrees(motor, joint.encoderMax);
    return degreesText(std::min(a, b)) + " to " + degreesText(std::max(a, b)) + " degrees";
}

// Reports a bad angle in refusal instead of throwing, so callers must look at refusal before they
// use encoder, which may be unset or out of range.
JointTarget jointTarget(const jorvane::ArmGeometry& geometry, int index, double degrees) {
    JointTarget target;
    // By the encoder range: a joint configured with a negative angleRange
    // has no angle "in range", yet its encoders move.
    bool inRange = false;
    try {
        target.encoder = geometry.countsOfRadians(index, degrees * ZVK::kRadiansPerDegree);
        inRange = geometry.inRange(index, target.encoder);
    } catch (const std::domain_error&) {
        // So far out that the counts overflow.
    }
    if (!inRange) {
        target.refusal = degreesText(degrees) + " degrees lies outside motor " +
                         std::to_string(index) + "'s range " + rangeText(geometry, index);
    }
    return target;
}

std::optional<std::int32_t> checkJog(const ConfiguredArm& arm, const JogArguments& jog) {
    arm.requireMotor("jog", jog.motor);
    // Equal means both were given or neither was; exactly one is wanted.
    if (jog.degrees.has_value() == jog.by.has_value()) {
        throw UsageError(
            "jog: give the angle to go to (DEGREES) or the angle to turn by (--by DEGREES)");
    }
    const jorvane::ArmGeometry& geometry = arm.geometry();
    // A relative turn has no target until the position is known, hence the empty result. All that
    // can be refused now is a turn longer than the whole range: with -10 to 170 degrees the span
    // is 180, so 200 is refused but -180 passes, though it fits only from the upper end.
    if (jog.by) {
        const jorvane::JointGeometry& joint = geometry.joints[static_cast<std::size_t>(jog.motor)];
        const double span = std::fabs(geometry.degrees(jog.motor, joint.encoderMax) -
                                      geometry.degrees(jog.motor, joint.encoderMin));
        if (std::fabs(*jog.by) > span) {
            throw UsageError("jog: a turn by " + degreesText(*jog.by) + " degrees leaves motor " +
                             std::to_string(jog.motor) + "'s range " +
                             rangeText(geometry, jog.motor) + " from wherever it stands");
        }
        return std::nullopt;
    }
    const JointTarget target = jointTarget(geometry, jog.motor, *jog.degrees);
    if (!target.refusal.empty()) {
        throw UsageError("jog: " + target.refusal);
    }
    return target.encoder;
}

std::string poseText(const PoseRequest& request) {
    const std::array<double, 6>& p = request.pose;
    std::string text =
        "x " + numberText(p[0]) + ", y " + numberText(p[1]) + ", z " + numberText(p[2]);
    if (!request.keepsOrientation) {
        // The request holds its angles in radians; the user typed degrees.
        text += ", phi " + numberText(p[3] * kDegreesPerRadian) + ", theta " +
                numberText(p[4] * kDegreesPerRadian) + ", psi " +
                numberText(p[5] * kDegreesPerRadian) + " degrees";
    }
    return text;
}

// Fills either encoders or refusal, not both. The arm must have kinematics, and present must hold
// one count per motor. The angles are used as they stand in the request even when keepsOrientation
// is set, so a caller must fill them in first where the model needs them.
PoseTargets poseTargets(const ConfiguredArm& arm, const PoseRequest& request,
                        const std::vector<std::int32_t>& present) {
    PoseTargets targets;
    // From the present positions: a motor the model writes no target for
    // stays where it is.
    std::vector<std::int32_t> solution = present;
    const std::array<double, 6>& p = request.pose;
    try {
        arm.kinematics().inverseKinematics(solution.begin(), {p[0], p[1], p[2], p[3], p[4], p[5]},
                                           present);
    } catch (const ZVK::NoSolutionException&) {
        targets.refusal = "the arm cannot reach " + poseText(request) +
                          " (no joint angles put the tool point there)";
        return targets;
    }
    const jorvane::ArmGeometry& geometry = arm.geometry();
    for (int i = 0; i < arm.motorCount(); ++i) {
        const std::int32_t encoder = solution[static_cast<std::size_t>(i)];
        // The first motor out of range ends the search, so the refusal names one motor even if
        // several are out.
        if (geometry.inRange(i, encoder)) {
            continue;
        }
        // An unchanged count suggests that the move is not what puts the motor out of range, so
        // the message below says where it stands instead of blaming the pose.
        const std::string where = degreesText(geometry.degrees(i, encoder)) +
                                  " degrees, outside its range " + rangeText(geometry, i);
        // A motor the model leaves where it is.
        targets.refusal = encoder == present[static_cast<std::size_t>(i)]
                              ? "motor " + std::to_string(i) + " stands at " + where +
                                    ", and reaching " + poseText(request) +
                                    " leaves it there (is the arm calibrated?)"
                              : "reaching " + poseText(request) + " takes motor " +
                                    std::to_string(i) + " to " + where;
        return targets;
    }
    targets.encoders = std::move(solution);
    return targets;
}

// Checks as much of a move as can be known before the positions are read, and returns the request
// with its angles in radians: 90 degrees becomes about 1.571.
PoseRequest checkMove(const ConfiguredArm& arm, const std::vector<double>& values) {
    if (values.size() != 3 && values.size() != 6) {
        throw UsageError("move: give X Y Z, or X Y Z PHI THETA PSI (angles in degrees)");
    }
    arm.requireKinematics("move");
    PoseRequest request;
    request.keepsOrientation = values.size() == 3;
    for (std::size_t i = 0; i < values.size(); ++i) {
        request.pose[i] = i < 3 ? values[i] : values[i] * ZVK::kRadiansPerDegree;
    }
    // The five-motor model places the tool point with three joints and takes
    // no orientation, so X Y Z alone decide there; elsewhere the orientation
    // to keep is only known once the positions are read.
    const bool orientationMatters = arm.kinematics().motorCount() > 5;
    // X Y Z on a model with more than five motors goes back without a reach check; the caller has
    // to run poseTargets once the orientation is known.
    if (request.keepsOrientation && orientationMatters) {
        return request;
    }
    // A trial solution from the configured start positions. Only its refusal matters; the counts
    // are dropped, since the real ones depend on where the arm stands.
    const PoseTargets targets = poseTargets(arm, request, arm.startPositions());
    if (!targets.refusal.empty()) {
        throw UsageError("move: " + targets.refusal);
    }
    return request;
}

// The gripper is taken to be the last motor. The test for no motors keeps that index from becoming
// -1.
void checkGripper(const ConfiguredArm& arm) {
    const jorvane::ArmGeometry& a = arm.geometry();
    if (!a.gripperPresent || arm.motorCount() == 0) {
        throw UsageError("gripper: " + arm.file() +
                         " has no gripper ([GRIPPER] isPresent is not \"YES\")");
    }
    const int last = arm.motorCount() - 1;
    const jorvane::JointGeometry& motor = a.joints[static_cast<std::size_t>(last)];
    for (const auto& [key, encoder] :
         {std::pair<const char*, std::int32_t>{"openEncoders", a.gripperOpenEncoders},
          {"closeEncoders", a.gripperCloseEncoders}}) {
        // Both ends are checked whichever way the gripper is to move. The counts come from the
        // file, not the command line, hence ConfigRejected here and not UsageError.
        if (!a.inRange(last, encoder)) {
            throw ConfigRejected("gripper: " + arm.file() + ": " + key + " " +
                                 std::to_string(encoder) + " lies outside motor " +
                                 std::to_string(last) + "'s range " +
                                 std::to_string(motor.encoderMin) + " to " +
                                 std::to_string(motor.encoderMax) + " counts");
        }
    }
}

}  // namespace jorvane_tool
