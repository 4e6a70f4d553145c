/*
 * Builds a planning arm from a description and answers forward kinematics for it. The constructor
 * takes ownership of the description, makes the kinematics model it names, checks the description
 * against that model's motor count and only then configures the model. A description that fails a
 * check throws std::invalid_argument, so no half-configured arm comes into being. Afterwards poses
 * are computed from encoder counts through the configured model.
 */
#include "jorvane/motion/ArmDescription.h"

#include <cmath>
#include <stdexcept>
#include <string>
#include <utility>

#include "jorvane/kinematics/KinematicsModels.h"

namespace jorvane::motion {

namespace {

void requireOnePerMotor(std::size_t size, int motors, const char* what) {
    if (size != static_cast<std::size_t>(motors)) {
        throw std::invalid_argument(std::string("PlannerArm: ") + what + " holds " +
                                    std::to_string(size) + " entries, the model has " +
                                    std::to_string(motors) + " motors");
    }
}

// NaN and infinity fail as well as 0 and negative values.
bool positive(double v) { return std::isfinite(v) && v > 0; }

}  // namespace

// Scales the motor's own limit units to encoder counts per second and per second squared. The
// acceleration is unsigned, so 0 is its one value to refuse, while a negative speed is refused
// too.
JointLimits jointLimitsFromMotor(std::int16_t maxpspeed_nmp, std::uint8_t maxaccel_nmp) {
    if (maxpspeed_nmp <= 0 || maxaccel_nmp == 0) {
        throw std::invalid_argument("jointLimitsFromMotor: speed limit " +
                                    std::to_string(maxpspeed_nmp) + " and acceleration limit " +
                                    std::to_string(maxaccel_nmp) +
                                    " must both be above 0 for the motor to move");
    }
    return {maxpspeed_nmp * kCountsPerSecondPerSpeedUnit,
            maxaccel_nmp * kCountsPerSecondSquaredPerAccelUnit};
}

// The model name is read from description_, since the parameter has already been moved from.
PlannerArm::PlannerArm(ArmDescription description)
    : description_(std::move(description)),
      kinematics_(ZVK::makeKinematicsModel(description_.model)) {
    if (!kinematics_) {
        throw std::invalid_argument("PlannerArm: no kinematics model is named '" +
                                    description_.model + "'");
    }
    const int motors = kinematics_->motorCount();
    // These size checks come before the loop below, which indexes all three vectors by motor.
    requireOnePerMotor(description_.joints.size(), motors, "joints");
    requireOnePerMotor(description_.encoderRanges.size(), motors, "encoderRanges");
    requireOnePerMotor(description_.jointLimits.size(), motors, "jointLimits");
    // A model with 6 motors needs 4 lengths; further entries are accepted.
    const std::size_t segments = static_cast<std::size_t>(motors - 2);
    if (description_.segmentLengths.size() < segments) {
        throw std::invalid_argument("PlannerArm: segmentLengths holds " +
                                    std::to_string(description_.segmentLengths.size()) +
                                    " lengths, the model reads " + std::to_string(segments));
    }
    for (int i = 0; i < motors; ++i) {
        const EncoderRange& range = description_.encoderRanges[static_cast<std::size_t>(i)];
        const JointLimits& limits = description_.jointLimits[static_cast<std::size_t>(i)];
        const std::string joint = "joint " + std::to_string(i + 1);
        // Equal ends pass, leaving the joint a single permitted position.
        if (range.min > range.max) {
            throw std::invalid_argument("PlannerArm: " + joint + "'s encoder range " +
                                        std::to_string(range.min) + ".." +
                                        std::to_string(range.max) + " is empty");
        }
        if (!positive(limits.speed) || !positive(limits.acceleration)) {
            throw std::invalid_argument("PlannerArm: " + joint +
                                        "'s speed and acceleration limits must be above 0");
        }
        if (description_.joints[static_cast<std::size_t>(i)].encodersPerCycle == 0) {
            throw std::invalid_argument("PlannerArm: " + joint + " has 0 encodersPerCycle");
        }
    }
    kinematics_->configure(description_.segmentLengths, description_.joints);
}

// The encoder count is not checked here but left to the model, which fills values before Pose::of
// reads them.
Pose PlannerArm::pose(const std::vector<std::int32_t>& encoders) const {
    std::vector<double> values;
    kinematics_->forwardKinematics(values, encoders);
    return Pose::of(values.data());
}

}  // namespace jorvane::motion
