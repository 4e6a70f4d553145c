#pragma once

/// @file
/// The limits a user writes down for an arm (a keep-in box for the tool
/// point, keep-out boxes, a floor, speed caps) and the arm's own links as
/// capsules, checked on every target before it is sent.

#include <array>
#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "jorvane/common/Exception.h"
#include "jorvane/kinematics/JointParameters.h"
#include "jorvane/motion/Pose.h"

namespace jorvane::safety {

using motion::Vector3;

/// An axis-aligned box in the base frame, in the configuration's length unit.
struct Box {
    std::string name;  ///< how messages call it ("table"); "keep-in" for the keep-in box
    Vector3 min;       ///< lowest corner
    Vector3 max;       ///< highest corner
};

/// What the configuration's "[SAFETY]" section says. Nothing set: only the
/// self-collision check.
struct EnvelopeLimits {
    std::optional<Box> keepIn;        ///< the tool point stays inside
    std::vector<Box> keepOut;         ///< no link (gripper included) enters
    std::optional<double> floor;      ///< no link reaches below this height
    std::optional<double> toolSpeed;  ///< length unit per second, between timed samples
    /// Radians per second, one per motor (none: no cap); fewer entries than
    /// motors leave the rest uncapped.
    std::vector<std::optional<double>> jointSpeed;
    bool selfCollision = true;            ///< the links tested against each other
    std::optional<double> linkRadius;     ///< none: a tenth of the longest segment
    std::optional<double> gripperRadius;  ///< none: the link radius

    /// True when any limit besides self-collision is set.
    bool anyWritten() const;
};

/// The arm's shape as the kinematics model takes it, as plain values.
struct ArmShape {
    std::string model;             ///< "Orvane5W", "Orvane6W", "Orvane6RG", "Orvane6RT"
    std::vector<double> segments;  ///< the used segment lengths, as the model reads them
    std::vector<ZVK::JointParameters> joints;  ///< one a motor, in motor order
    bool gripper = false;                      ///< the last link carries the gripper
};

/// Which limit a target broke.
enum class Limit { kKeepIn, kKeepOut, kFloor, kSelfCollision, kJointSpeed, kToolSpeed };

/// "keep-in box", "keep-out box", "floor", "self-collision", "joint speed cap",
/// "tool speed cap".
const char* limitName(Limit limit);

/// The arm's parts the self-collision and keep-out checks know.
enum class Link { kBase, kUpperArm, kForearm, kWrist, kHand };
/// "base", "upper arm", "forearm", "wrist", "hand" (the gripper's link).
const char* linkName(Link link);

/// A broken limit: which, where, and by how much. Plain values, so that
/// finding one allocates nothing.
struct Violation {
    Limit limit = Limit::kKeepIn;  ///< which limit
    Link link = Link::kHand;       ///< the link concerned (the tool point's is kHand)
    Link other = Link::kHand;      ///< the other link, for kSelfCollision
    int box = -1;                  ///< index in EnvelopeLimits::keepOut, for kKeepOut
    int joint = 0;                 ///< 1 for motor 1, for kJointSpeed
    Vector3 where;                 ///< the point concerned, base frame
    double excess = 0.0;           ///< how far past the limit: length, or speed for the caps
};

/// The checks of one arm with its limits.
class Envelope {
public:
    /// The most links a model has: base, upper arm, forearm, wrist, hand.
    static constexpr int kMaxLinks = 5;

    /// @throw std::invalid_argument for a model it does not know, too few
    ///        segments or joints for it, or a limit that is not finite, a box
    ///        with min above max, a radius or cap not above 0
    Envelope(ArmShape shape, EnvelopeLimits limits);

    /// The arm it checks.
    const ArmShape& shape() const { return shape_; }
    /// The limits it checks.
    const EnvelopeLimits& limits() const { return limits_; }
    /// Motors whose positions a pose needs: the model's 5 or 6.
    int motorCount() const { return motors_; }
    /// True when a target's pose is checked at all (a limit, or self-collision
    /// with links of some length).
    bool checksPoses() const;

    /// The first limit the pose at these encoders (motorCount() of them)
    /// breaks: keep-in, floor, keep-out, self-collision, in that order.
    std::optional<Violation> checkTarget(const std::int32_t* encoders) const;
    /// A timed step from one target to the next: the joints' and the tool's
    /// speeds over seconds, then the target. seconds <= 0 skips the speeds.
    std::optional<Violation> checkStep(const std::int32_t* from, const std::int32_t* to,
                                       double seconds) const;
    /// A motor sent to its target at countsPerSecond (its speed limit) against
    /// its joint cap.
    std::optional<Violation> checkMotorSpeed(int motor, double countsPerSecond) const;

    /// For a person: the limit, where, and by how much.
    std::string describe(const Violation& violation) const;

    /// A link's ends and radius.
    struct Capsule {
        Link link = Link::kBase;  ///< which link
        Vector3 a;                ///< the end nearer the base
        Vector3 b;                ///< the end nearer the tool (the tool point, for the hand)
        double radius = 0.0;      ///< its radius
    };
    /// The links at these encoders, base first (of no length without a
    /// floor); how many were written.
    int capsules(const std::int32_t* encoders, std::array<Capsule, kMaxLinks>& out) const;
    /// The pairs of links that can touch: neither adjacent nor of zero length.
    const std::vector<std::array<int, 2>>& pairs() const { return pairs_; }

private:
    ArmShape shape_;
    EnvelopeLimits limits_;
    int motors_ = 0;
    double linkRadius_ = 0.0;
    double gripperRadius_ = 0.0;
    double baseBottom_ = 0.0;
    std::vector<std::array<int, 2>> pairs_;
    std::vector<bool> linkHasLength_;
};

/// A target refused by the envelope; nothing of it was sent.
class SafetyLimitException : public Exception {
public:
    /// Error -71: what describe() says, e.g. "refused: keep-out box 'table': the
    /// forearm reaches 12.5 into it at (210, 0, -30)".
    SafetyLimitException(Violation violation, const std::string& message);
    /// Which limit, where, and by how much.
    const Violation& violation() const noexcept { return violation_; }

private:
    Violation violation_;
};

}  // namespace jorvane::safety
