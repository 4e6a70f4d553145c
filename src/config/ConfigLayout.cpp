/*
 * Holds the table of keys that each subsection must have, with the kind of value each one takes.
 * keysOf() picks a list by section and subsection name, and the linter reads a file by walking
 * these lists, so they have to agree with the record readers of ConfigFile. The name builders are
 * shared by reader and linter, which keeps both searching for the same headers. The lists are
 * filled during static initialisation, so keysOf() is not for use by constructors of global
 * objects elsewhere.
 */
#include "config/ConfigLayout.h"

#include <iterator>

#include "config/LintText.h"
#include "jorvane/kinematics/KinematicsModels.h"

namespace config_layout {

namespace {

// One block, but three readers share it: sctcnt is read with the sensor controllers, motcnt with
// the motors, and the other two by readGeneral().
const std::vector<Key> kGeneralKeys = {{"sctcnt", Kind::word},
                                       {"motcnt", Kind::word},
                                       {"addr", Kind::byte},
                                       {"modelName", Kind::model}};
// Lives in the same section as the general keys, under its own subsection.
const std::vector<Key> kGripperKeys = {{"isPresent", Kind::isYes},
                                       {"openEncoders", Kind::integer},
                                       {"closeEncoders", Kind::integer}};
const std::vector<Key> kEffectorKeys = {{"segment1", Kind::real},
                                        {"segment2", Kind::real},
                                        {"segment3", Kind::real},
                                        {"segment4", Kind::real}};
// The kind covers only the width of a value. The narrower limit on sens_count is checked
// separately, by the reader and by ConfigLinter::run().
const std::vector<Key> kSensorKeys = {{"ctrlID", Kind::byte},
                                      {"sens_res", Kind::word},
                                      {"sens_count", Kind::word}};
const std::vector<Key> kMotorGeneralKeys = {{"slvID", Kind::byte}};
// These entries also depend on one another, which a kind cannot express; readMotorInit() checks
// the resulting range.
const std::vector<Key> kInitKeys = {{"encodersPerCycle", Kind::integer},
                                    {"encoderOffset", Kind::integer},
                                    {"rotationDirection", Kind::direction},
                                    {"angleOffset", Kind::real},
                                    {"angleRange", Kind::real}};
// An unknown word is refused for mcf alone; for enable and dir the reader settles on one of two
// meanings.
const std::vector<Key> kCalibrationKeys = {{"enable", Kind::isTrue},
                                           {"order", Kind::word},
                                           {"dir", Kind::direction},
                                           {"mcf", Kind::flag},
                                           {"encoderPositionAfter", Kind::integer}};
// A key added to readMotorDynamic() must be added here as well. Otherwise the lint would not look
// it up and would warn about it as an unknown key.
const std::vector<Key> kDynamicKeys = {{"maxaccel", Kind::byte},      {"maxdecel", Kind::byte},
                                       {"minpos", Kind::word},        {"maxpspeed", Kind::word},
                                       {"maxnspeed", Kind::word},     {"maxcurr", Kind::byte},
                                       {"maxaccel_nmp", Kind::byte},  {"maxpspeed_nmp", Kind::word},
                                       {"maxnspeed_nmp", Kind::word}, {"maxcurr_nmp", Kind::byte}};
// The crash limits are the two entries that are not cut to a byte.
const std::vector<Key> kStaticKeys = {{"maxppwm", Kind::byte},
                                      {"maxnpwm", Kind::byte},
                                      {"kP", Kind::byte},
                                      {"kI", Kind::byte},
                                      {"kD", Kind::byte},
                                      {"kARW", Kind::byte},
                                      {"kP_speed", Kind::byte},
                                      {"kI_speed", Kind::byte},
                                      {"kD_speed", Kind::byte},
                                      {"maxppwm_nmp", Kind::byte},
                                      {"maxnpwm_nmp", Kind::byte},
                                      {"kspeed_nmp", Kind::byte},
                                      {"kpos_nmp", Kind::byte},
                                      {"kI_nmp", Kind::byte},
                                      {"crash_limit_nmp", Kind::integer},
                                      {"crash_limit_lin_nmp", Kind::integer}};
// keysOf() returns references, so the empty answer needs an object that lasts.
const std::vector<Key> kNone;

}  // namespace

// An unknown section or subsection gives the empty list and no error, so callers can loop over the
// result or search it without a check. The references stay valid for the life of the program.
const std::vector<Key>& keysOf(const std::string& section, const std::string& subsection) {
    if (section == "[ORVANE]") {
        return subsection == "[GENERAL]"   ? kGeneralKeys
               : subsection == "[GRIPPER]" ? kGripperKeys
                                           : kNone;
    }
    if (section == "[ENDEFFECTOR]") {
        return subsection == "[GENERAL]" ? kEffectorKeys : kNone;
    }
    // The index plays no part in the choice: all sensor controllers share one list, as all motors
    // do below.
    if (isIndexedSection(section, "SCT")) {
        return subsection == "[GENERAL]" ? kSensorKeys : kNone;
    }
    if (isIndexedSection(section, "MOT")) {
        if (subsection == "[GENERAL]") {
            return kMotorGeneralKeys;
        }
        if (subsection == "[INIT]") {
            return kInitKeys;
        }
        if (subsection == "[CALIBRATION]") {
            return kCalibrationKeys;
        }
        if (subsection == "[DYNAMIC]") {
            return kDynamicKeys;
        }
        if (subsection == "[STATIC]") {
            return kStaticKeys;
        }
    }
    return kNone;
}

// Copied from the kinematics table on the first call and kept, so the reference stays valid.
const std::vector<std::string>& modelNames() {
    static const std::vector<std::string> names(std::begin(ZVK::kModelNames),
                                                std::end(ZVK::kModelNames));
    return names;
}

// Indices count from 0, and the name includes both pairs of brackets: motor 0 gives "[MOT[0]]".
std::string motorSection(int motor) { return "[MOT[" + std::to_string(motor) + "]]"; }

std::string sensorControllerSection(int index) { return "[SCT[" + std::to_string(index) + "]]"; }

}  // namespace config_layout
