#pragma once

/// @file
/// A planned motion: its samples, or why it was refused.

#include <array>
#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "jorvane/common/Exception.h"
#include "jorvane/motion/Pose.h"

namespace jorvane::motion {

/// One set of joint targets of a planned motion.
struct Sample {
    double time = 0.0;      ///< seconds from the motion's start
    double distance = 0.0;  ///< tool point's path length from the start, length unit
    Pose pose;              ///< the tool's pose at these targets (forward kinematics)
    std::array<std::int32_t, 6> encoders{};  ///< one target per motor; motorCount() of them count
};

/// Why a motion was refused.
enum class RefusalReason {
    kUnreachable,    ///< no solution of the inverse kinematics within the joints' ranges
    kOutOfRange,     ///< a target outside its motor's encoder range
    kTooFast,        ///< a joint faster between two samples than its speed limit
    kSingularWrist,  ///< the wrist at or through the pose where it loses a turn
    kTooAbrupt,      ///< a joint's speed changing faster than its acceleration limit
};

/// Where along a motion it was refused, and why.
struct Refusal {
    RefusalReason reason = RefusalReason::kUnreachable;  ///< why
    std::size_t sample = 0;                              ///< index of the failing sample
    double time = 0.0;                                   ///< its time from the start, seconds
    double distance = 0.0;  ///< its distance along the path, length unit
    int joint = 0;          ///< the joint concerned, 1 for motor 1; 0 for none
    Pose pose;              ///< the pose asked for there (or reached, for joint motions)
    std::string message;    ///< all of the above, for a person
};

/// A motion refused before anything moved.
class PathRefusedException : public Exception {
public:
    /// Error -70: the refusal's message.
    explicit PathRefusedException(Refusal refusal);
    /// Where and why.
    const Refusal& refusal() const noexcept { return refusal_; }

private:
    Refusal refusal_;
};

/// The samples of a motion, one each period from the start and one at its
/// end, every one checked; or the refusal at the first that failed, with the
/// samples before it (for a dry run to show: a refused plan is never to be
/// streamed).
struct MotionPlan {
    int motorCount = 0;              ///< targets a sample holds
    double period = 0.0;             ///< seconds between samples (the last may be nearer)
    std::vector<Sample> samples;     ///< in time order
    std::optional<Refusal> refusal;  ///< set when the motion was refused

    /// True when the motion was refused.
    bool refused() const { return refusal.has_value(); }
    /// The time of the last sample: the motion's duration.
    double duration() const { return samples.empty() ? 0.0 : samples.back().time; }
    /// The samples of a motion that passed every check.
    /// @throw PathRefusedException with the refusal's message for a refused one
    const std::vector<Sample>& checkedSamples() const;
};

}  // namespace jorvane::motion
