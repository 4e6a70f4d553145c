#pragma once

/// @file
/// Streaming toward a target that may change at any exchange (servo): the
/// newest target wins, and the targets sent keep to the joints' speed and
/// acceleration limits and stay close to where the arm is.

#include <array>
#include <cstdint>
#include <vector>

#include "jorvane/motion/ArmDescription.h"

namespace jorvane::motion {

/// Per joint, a commanded motion follows the newest target: it speeds up and
/// slows down at most at the joint's acceleration limit, runs no faster than
/// its speed limit and comes to rest on the target. Each exchange sends, per
/// motor, the point where the commanded motion would come to rest braking at
/// the acceleration limit (a motor that goes towards its target at its own
/// limits then follows the commanded motion), but never more than one
/// segment from the measured position: a period's travel at the speed limit
/// plus the braking distance from it. A host that stops sending leaves each
/// motor at rest on its last target, within that segment. step() allocates
/// nothing.
class ServoLimiter {
public:
    /// One limit and one range per motor (at most six); period: seconds
    /// between exchanges. reset() comes before anything else.
    /// @throw std::invalid_argument for more than six motors, sizes that
    ///        differ, a limit or period not above 0, or an empty range
    ServoLimiter(const std::vector<JointLimits>& limits, const std::vector<EncoderRange>& ranges,
                 double period);

    /// The arm at rest at these positions (one per motor): the commanded
    /// motion stops there and the target becomes them.
    void reset(const std::int32_t* positions);
    /// The newest target, one per motor; replaces any before it.
    /// @throw MotorOutOfRangeException for a target outside its motor's range
    ///        (the target before it stands); std::logic_error before reset()
    void setTarget(const std::int32_t* targets);
    /// One exchange: the commanded motion a period further towards the target,
    /// and the targets to send now (motorCount() of them, valid until the next
    /// call), from the positions the arm reported (one per motor).
    /// @throw std::logic_error before reset()
    const std::int32_t* step(const std::int32_t* measured);

    /// True when the commanded motion rests on the target.
    bool atTarget() const;
    /// Motors limited.
    int motorCount() const { return motors_; }
    /// Where the commanded motion of a motor (0 for motor 1) stands, counts.
    double commandedPosition(int motor) const { return position_[static_cast<std::size_t>(motor)]; }
    /// How fast it goes, counts per second.
    double commandedVelocity(int motor) const { return velocity_[static_cast<std::size_t>(motor)]; }
    /// The farthest a sent target lies from the measured position, counts.
    double segment(int motor) const { return segment_[static_cast<std::size_t>(motor)]; }

private:
    static constexpr int kMaxMotors = 6;

    int motors_;
    double period_;
    bool ready_ = false;
    std::array<JointLimits, kMaxMotors> limits_{};
    std::array<EncoderRange, kMaxMotors> ranges_{};
    std::array<double, kMaxMotors> segment_{};
    std::array<double, kMaxMotors> position_{};  // commanded, counts
    std::array<double, kMaxMotors> velocity_{};  // commanded, counts per second
    std::array<std::int32_t, kMaxMotors> target_{};
    std::array<std::int32_t, kMaxMotors> sent_{};
};

}  // namespace jorvane::motion
