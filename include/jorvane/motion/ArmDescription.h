#pragma once

/// @file
/// What the planner needs to know about an arm, as plain values.

#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "jorvane/kinematics/JointParameters.h"
#include "jorvane/kinematics/OrvaneKinematics.h"
#include "jorvane/motion/Pose.h"

namespace jorvane::motion {

/// The encoder counts a motor may be moved in, both ends included (the
/// motor's encoderMin and encoderMax).
struct EncoderRange {
    std::int32_t min = 0;  ///< lowest allowed counts
    std::int32_t max = 0;  ///< highest allowed counts

    /// True for counts within [min, max].
    bool holds(std::int32_t counts) const { return counts >= min && counts <= max; }
};

/// A joint's limits, the same both ways.
struct JointLimits {
    double speed = 0.0;         ///< counts per second, > 0
    double acceleration = 0.0;  ///< counts per second squared, > 0
};

/// Counts per second of one unit of a motor's speed limit, as the motors
/// (and the virtual arm) take it.
constexpr double kCountsPerSecondPerSpeedUnit = 10.0;
/// Counts per second squared of one unit of a motor's acceleration limit.
constexpr double kCountsPerSecondSquaredPerAccelUnit = 100.0;

/// A joint's limits from its motor's configured "maxpspeed_nmp" and
/// "maxaccel_nmp": 10 counts/s per speed unit, 100 counts/s^2 per
/// acceleration unit. Where "maxnspeed_nmp" is lower, pass that instead: the
/// planner uses one speed both ways.
/// @throw std::invalid_argument for a limit of 0 or below (the motor would not move)
JointLimits jointLimitsFromMotor(std::int16_t maxpspeed_nmp, std::uint8_t maxaccel_nmp);

/// An arm as the planner takes it: the kinematics model's name
/// ("Orvane5W", "Orvane6W", "Orvane6RG", "Orvane6RT"), its segment lengths,
/// and one entry per motor, in motor order, in every vector.
struct ArmDescription {
    std::string model;                         ///< the configuration's modelName
    std::vector<double> segmentLengths;        ///< as the kinematics model reads them
    std::vector<ZVK::JointParameters> joints;  ///< each motor's geometry
    std::vector<EncoderRange> encoderRanges;   ///< each motor's allowed counts
    std::vector<JointLimits> jointLimits;      ///< each motor's speed and acceleration
};

/// A checked arm description with its configured kinematics model.
class PlannerArm {
public:
    /// @throw std::invalid_argument for an unknown model name, vectors that do
    ///        not hold one entry per motor of the model, a range with min above
    ///        max, or a limit that is not positive
    explicit PlannerArm(ArmDescription description);

    /// A model of its own, configured alike.
    PlannerArm(const PlannerArm& other) : PlannerArm(other.description_) {}
    /// Takes the other's model.
    PlannerArm(PlannerArm&&) noexcept = default;
    /// A model of its own, configured as the other's.
    PlannerArm& operator=(const PlannerArm& other) {
        *this = PlannerArm(other);
        return *this;
    }
    /// Takes the other's model.
    PlannerArm& operator=(PlannerArm&&) noexcept = default;

    /// The description it was made from.
    const ArmDescription& description() const { return description_; }
    /// The configured model.
    const ZVK::OrvaneKinematics& kinematics() const { return *kinematics_; }
    /// Motors the model's solutions fill: 5 or 6.
    int motorCount() const { return kinematics_->motorCount(); }
    /// The tool's pose at these encoder positions (motorCount() of them).
    /// @throw std::invalid_argument for too few positions
    Pose pose(const std::vector<std::int32_t>& encoders) const;

private:
    ArmDescription description_;
    std::unique_ptr<ZVK::OrvaneKinematics> kinematics_;
};

}  // namespace jorvane::motion
