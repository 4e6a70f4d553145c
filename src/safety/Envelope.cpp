/*
 * Models the arm as capsules, line segments with a radius, and tests them against the limits
 * written down for it. The constructor validates the limits and settles radii, base and link pairs
 * once; the checks then only read them. capsules() turns encoder counts into links, checkTarget()
 * tests one pose, and checkStep() adds the speeds between two poses before it passes the second
 * one to checkTarget(). A check returns the first violation it meets, not the worst, and
 * describe() turns that into text. Lengths share the unit of the arm's segments, and the shoulder
 * is the origin.
 */
#include "jorvane/safety/Envelope.h"

#include <algorithm>
#include <cmath>
#include <sstream>
#include <stdexcept>
#include <utility>

#include "jorvane/kinematics/KinematicsFunctions.h"
#include "safety/CapsuleDistance.h"

namespace jorvane::safety {

namespace {

// The number every SafetyLimitException hands to its Exception base.
constexpr std::int32_t kSafetyLimitNumber = -71;
constexpr double kPi = 3.141592653589793;
// Without a radius written down the links are as thick as a tenth of the
// longest segment: the sample arms' tubes and brackets.
constexpr double kDefaultRadiusShare = 0.1;

enum class Chain { kFiveMotor, kStraightWrist, kRightAngleWrist };

// An unknown model throws, so no envelope can be built for an arm whose geometry capsules() can't
// compute.
Chain chainOf(const std::string& model) {
    if (model == "Orvane5W") {
        return Chain::kFiveMotor;
    }
    if (model == "Orvane6W") {
        return Chain::kStraightWrist;
    }
    if (model == "Orvane6RG" || model == "Orvane6RT") {
        return Chain::kRightAngleWrist;
    }
    throw std::invalid_argument("the safety envelope knows no model '" + model + "'");
}

void requireFinite(double v, const std::string& what) {
    if (!std::isfinite(v)) {
        throw std::invalid_argument(what + " is not finite");
    }
}

// Finiteness comes first because a NaN corner would slip through the order test below, where every
// comparison with it is false. Equal corners pass, so a box may be flat.
void requireBox(const Box& box) {
    for (double v : {box.min.x, box.min.y, box.min.z, box.max.x, box.max.y, box.max.z}) {
        requireFinite(v, "box '" + box.name + "'");
    }
    if (box.min.x > box.max.x || box.min.y > box.max.y || box.min.z > box.max.z) {
        throw std::invalid_argument("box '" + box.name + "' has a corner above its other");
    }
}

void requirePositive(const std::optional<double>& v, const std::string& what) {
    // Written as a negated v > 0 so that NaN is refused along with zero and negatives. An absent
    // value passes: it means no cap, or a default radius.
    if (v && !(*v > 0 && std::isfinite(*v))) {
        throw std::invalid_argument(what + " must be above 0");
    }
}

Vector3 add(const Vector3& a, const Vector3& b, double scale) {
    return {a.x + b.x * scale, a.y + b.y * scale, a.z + b.z * scale};
}

// A direction in the arm's plane at azimuth q1, inclined u from the vertical.
Vector3 inPlane(double q1, double u) {
    return {std::cos(q1) * std::sin(u), std::sin(q1) * std::sin(u), std::cos(u)};
}

// Four significant digits, not four decimals: 123.456 prints as 123.5.
std::string number(double v) {
    std::ostringstream s;
    s.precision(4);
    s << v;
    return s.str();
}

std::string point(const Vector3& p) {
    return "(" + number(p.x) + ", " + number(p.y) + ", " + number(p.z) + ")";
}

}  // namespace

// Self-collision and the two radii don't count here, so limits that set only those still report
// false.
bool EnvelopeLimits::anyWritten() const {
    const bool anyJointCap =
        std::any_of(jointSpeed.begin(), jointSpeed.end(),
                    [](const std::optional<double>& c) { return c.has_value(); });
    return keepIn || !keepOut.empty() || floor || toolSpeed || anyJointCap;
}

const char* limitName(Limit limit) {
    switch (limit) {
        case Limit::kKeepIn:
            return "keep-in box";
        case Limit::kKeepOut:
            return "keep-out box";
        case Limit::kFloor:
            return "floor";
        case Limit::kSelfCollision:
            return "self-collision";
        case Limit::kJointSpeed:
            return "joint speed cap";
        case Limit::kToolSpeed:
            return "tool speed cap";
    }
    return "limit";
}

const char* linkName(Link link) {
    switch (link) {
        case Link::kBase:
            return "base";
        case Link::kUpperArm:
            return "upper arm";
        case Link::kForearm:
            return "forearm";
        case Link::kWrist:
            return "wrist";
        case Link::kHand:
            return "hand";
    }
    return "link";
}

// Throws std::invalid_argument on an unknown model, too few segments or joints, or a limit that
// makes no sense, so the checks can index segments and joints without testing sizes again.
Envelope::Envelope(ArmShape shape, EnvelopeLimits limits)
    : shape_(std::move(shape)), limits_(std::move(limits)) {
    const Chain chain = chainOf(shape_.model);
    const std::size_t segmentsNeeded = chain == Chain::kFiveMotor ? 3 : 4;
    motors_ = chain == Chain::kFiveMotor ? 5 : 6;
    if (shape_.segments.size() < segmentsNeeded ||
        shape_.joints.size() < static_cast<std::size_t>(motors_)) {
        throw std::invalid_argument("the safety envelope of " + shape_.model + " needs " +
                                    std::to_string(segmentsNeeded) + " segments and " +
                                    std::to_string(motors_) + " joints");
    }
    if (limits_.keepIn) {
        requireBox(*limits_.keepIn);
    }
    for (const Box& box : limits_.keepOut) {
        requireBox(box);
    }
    if (limits_.floor) {
        requireFinite(*limits_.floor, "the floor");
    }
    requirePositive(limits_.toolSpeed, "the tool speed cap");
    for (const auto& cap : limits_.jointSpeed) {
        requirePositive(cap, "a joint speed cap");
    }
    requirePositive(limits_.linkRadius, "the link radius");
    requirePositive(limits_.gripperRadius, "the gripper radius");

    const std::vector<double>& s = shape_.segments;
    // Only the segments the chain uses count, so a surplus entry can't thicken the links. With a
    // longest segment of 200 the default radius is 20.
    const double longest = *std::max_element(s.begin(), s.begin() + segmentsNeeded);
    linkRadius_ = limits_.linkRadius.value_or(kDefaultRadiusShare * longest);
    // A gripper radius applies only when the shape has a gripper; otherwise the hand is as thick
    // as the other links.
    gripperRadius_ = shape_.gripper ? limits_.gripperRadius.value_or(linkRadius_) : linkRadius_;
    // The arm stands on its floor: a base column from the shoulder down to
    // it. Without a floor written down nothing says how tall the base is, and
    // the links reach past it (a tool under the shoulder): no base.
    baseBottom_ = limits_.floor ? std::min(*limits_.floor, 0.0) : 0.0;

    // These lengths must stay in the order in which capsules() fills its links, since the indices
    // in pairs_ address both. A floor at -150 gives a base of length 150; no floor, or one at or
    // above the shoulder, gives 0.
    std::vector<double> lengths = {-baseBottom_, s[0], s[1]};
    if (chain == Chain::kRightAngleWrist) {
        lengths.push_back(s[2]);
        lengths.push_back(s[3]);
    } else if (chain == Chain::kStraightWrist) {
        lengths.push_back(s[2] + s[3]);
    } else {
        lengths.push_back(s[2]);
    }
    for (double length : lengths) {
        linkHasLength_.push_back(length > 0);
    }
    const int links = static_cast<int>(lengths.size());
    for (int i = 0; i < links; ++i) {
        // Starts at i + 2 because neighbours share a joint and would always overlap there. Four
        // links with length give the pairs 0-2, 0-3 and 1-3. A link without length is left out, so
        // a missing base never collides with anything.
        for (int j = i + 2; j < links; ++j) {
            if (linkHasLength_[static_cast<std::size_t>(i)] &&
                linkHasLength_[static_cast<std::size_t>(j)]) {
                pairs_.push_back({i, j});
            }
        }
    }
}

// Lets checkTarget() skip the kinematics when no limit concerns a pose. Speed caps are not
// counted, as they need two poses and are handled in checkStep().
bool Envelope::checksPoses() const {
    return limits_.keepIn || !limits_.keepOut.empty() || limits_.floor ||
           (limits_.selfCollision && !pairs_.empty());
}

// Fills out from the base outwards and returns how many entries are valid. The last one is the
// hand and its b end is the tool point; checkTarget() and checkStep() rely on that. Reads one
// encoder value per motor.
int Envelope::capsules(const std::int32_t* encoders, std::array<Capsule, kMaxLinks>& out) const {
    double m[6] = {};
    for (int i = 0; i < motors_; ++i) {
        m[i] = ZVK::encoderToAngle(encoders[i], shape_.joints[static_cast<std::size_t>(i)]);
    }
    const std::vector<double>& s = shape_.segments;
    const Vector3 shoulder{};
    out[0] = {Link::kBase, shoulder, {0.0, 0.0, baseBottom_}, linkRadius_};
    // Five motors occur with one chain only, so the model name is needed just to tell the two
    // six-motor chains apart.
    const Chain chain = motors_ == 5 ? Chain::kFiveMotor : chainOf(shape_.model);
    if (chain == Chain::kFiveMotor) {
        // Motor 2 inclines the upper arm; the forearm and hand are one line
        // from the elbow to the tool point.
        const double l0 = s[0];
        const double l12 = s[1] + s[2];
        const Vector3 elbow{l0 * std::cos(m[0]) * std::cos(m[1]),
                            l0 * std::sin(m[0]) * std::cos(m[1]), l0 * std::sin(m[1])};
        // Law of cosines: m[2] is the inner angle at the elbow, and r and e are the distance and
        // elevation of the tool point seen from the shoulder. With l0 = l12 = 200, m[1] = 90 and
        // m[2] = 90 degrees, r is 282.8 and e is 90 - 45 = 45 degrees, which puts the tool 200 out
        // and 200 up. At m[2] = 180 the arm is straight and r is l0 + l12.
        const double r = std::sqrt(l0 * l0 + l12 * l12 - 2 * l0 * l12 * std::cos(m[2]));
        const double e = m[1] - std::atan2(l12 * std::sin(m[2]), l0 - l12 * std::cos(m[2]));
        const Vector3 tool{std::cos(m[0]) * r * std::cos(e), std::sin(m[0]) * r * std::cos(e),
                           r * std::sin(e)};
        // The wrist divides the line from elbow to tool by the segment lengths: 150 and 50 put it
        // at 0.75. The test avoids dividing by zero when both are 0.
        const double share = l12 > 0 ? s[1] / l12 : 0.0;
        const Vector3 wrist{elbow.x + (tool.x - elbow.x) * share,
                            elbow.y + (tool.y - elbow.y) * share,
                            elbow.z + (tool.z - elbow.z) * share};
        out[1] = {Link::kUpperArm, shoulder, elbow, linkRadius_};
        out[2] = {Link::kForearm, elbow, wrist, linkRadius_};
        out[3] = {Link::kHand, wrist, tool, gripperRadius_};
        return 4;
    }
    const double q1 = m[0];
    // Inclinations from the vertical, each adding its joint's bend to the link before. Motor
    // angles of 90, 180 and 180 degrees give 0 for all three, an arm straight up; 90, 90 and 180
    // give 0, -90 and -90, a forearm and wrist level and pointing away from azimuth q1.
    const double u2 = m[1] - kPi / 2;
    const double u3 = u2 + (m[2] - kPi);
    const double u4 = u3 + (kPi - m[3]);
    const Vector3 elbow = add(shoulder, inPlane(q1, u2), s[0]);
    const Vector3 wrist = add(elbow, inPlane(q1, u3), s[1]);
    out[1] = {Link::kUpperArm, shoulder, elbow, linkRadius_};
    out[2] = {Link::kForearm, elbow, wrist, linkRadius_};
    if (chain == Chain::kStraightWrist) {
        // The last two segments lie on one line, so motors 5 and 6 don't change the capsules and
        // their angles go unused.
        out[3] = {Link::kHand, wrist, add(wrist, inPlane(q1, u4), s[2] + s[3]), gripperRadius_};
        return 4;
    }
    const Vector3 flange = add(wrist, inPlane(q1, u4), s[2]);
    // The last segment stands at a right angle to the wrist, turned by motor 5.
    const double t = m[4];
    // A unit vector, so s[3] alone sets the length. With the wrist level (u4 = 90 degrees), t = 0
    // points it straight up and t = 90 points it sideways, out of the arm's plane.
    const Vector3 d{-std::cos(q1) * std::cos(u4) * std::cos(t) - std::sin(q1) * std::sin(t),
                    std::cos(q1) * std::sin(t) - std::sin(q1) * std::cos(u4) * std::cos(t),
                    std::sin(u4) * std::cos(t)};
    out[3] = {Link::kWrist, wrist, flange, linkRadius_};
    out[4] = {Link::kHand, flange, add(flange, d, s[3]), gripperRadius_};
    return 5;
}

// Tests the keep-in box first, then floor and keep-out boxes link by link from the shoulder
// outwards, then self-collision. Exact contact passes; only a positive overlap is a violation.
std::optional<Violation> Envelope::checkTarget(const std::int32_t* encoders) const {
    if (!checksPoses()) {
        return std::nullopt;
    }
    std::array<Capsule, kMaxLinks> links;
    const int count = capsules(encoders, links);
    const Capsule& hand = links[static_cast<std::size_t>(count - 1)];
    if (limits_.keepIn) {
        // Only the tool point has to stay inside, without any radius: the elbow or the gripper's
        // thickness may reach out of the box.
        const double outside = distanceToBox(hand.b, limits_.keepIn->min, limits_.keepIn->max);
        if (outside > 0) {
            Violation v;
            v.limit = Limit::kKeepIn;
            v.where = hand.b;
            v.excess = outside;
            return v;
        }
    }
    // The base stands where it stands: only the moving links are checked
    // against the floor and the boxes.
    for (int i = 1; i < count; ++i) {
        const Capsule& c = links[static_cast<std::size_t>(i)];
        if (limits_.floor) {
            // The lowest point of a capsule lies one radius under the lower end of its axis. With
            // the floor at 0, that end at 15 and a radius of 20, the link reaches 5 below. The
            // reported place is the axis end, not the surface.
            const Vector3& low = c.a.z < c.b.z ? c.a : c.b;
            const double below = *limits_.floor - (low.z - c.radius);
            if (below > 0) {
                Violation v;
                v.limit = Limit::kFloor;
                v.link = c.link;
                v.where = low;
                v.excess = below;
                return v;
            }
        }
        for (std::size_t k = 0; k < limits_.keepOut.size(); ++k) {
            const Box& box = limits_.keepOut[k];
            Vector3 nearest;
            // The radius doubles as the margin: an axis that stays clear of the grown box returns
            // exactly the radius and passes the strict test below. A distance of 12 with radius 20
            // gives an excess of 8; an axis that enters the box gives 0, so the excess never
            // passes the radius.
            const double d = segmentBoxDistance(c.a, c.b, box.min, box.max, c.radius, nearest);
            if (d < c.radius) {
                Violation v;
                v.limit = Limit::kKeepOut;
                v.link = c.link;
                v.box = static_cast<int>(k);
                v.where = nearest;
                v.excess = c.radius - d;
                return v;
            }
        }
    }
    if (limits_.selfCollision) {
        for (const auto& pair : pairs_) {
            const Capsule& a = links[static_cast<std::size_t>(pair[0])];
            const Capsule& b = links[static_cast<std::size_t>(pair[1])];
            Vector3 onA;
            Vector3 onB;
            // Two capsules overlap when their axes come closer than the sum of the radii: 30 apart
            // with 20 and 20 is an overlap of 10. The place reported is midway between the closest
            // points.
            const double d = segmentSegmentDistance(a.a, a.b, b.a, b.b, onA, onB);
            const double reach = a.radius + b.radius;
            if (d < reach) {
                Violation v;
                v.limit = Limit::kSelfCollision;
                v.link = a.link;
                v.other = b.link;
                v.where = {(onA.x + onB.x) / 2, (onA.y + onB.y) / 2, (onA.z + onB.z) / 2};
                v.excess = reach - d;
                return v;
            }
        }
    }
    return std::nullopt;
}

// Speeds are averages over the step, joints before tool. Only the pose at the end is tested, so
// the start pose and anything passed between the two go unchecked here.
std::optional<Violation> Envelope::checkStep(const std::int32_t* from, const std::int32_t* to,
                                             double seconds) const {
    // Without a positive duration there is no speed to compute, and the step is judged by its end
    // pose alone.
    if (seconds > 0) {
        for (int i = 0; i < motors_; ++i) {
            const std::size_t k = static_cast<std::size_t>(i);
            if (k >= limits_.jointSpeed.size() || !limits_.jointSpeed[k]) {
                continue;
            }
            const ZVK::JointParameters& p = shape_.joints[k];
            const double speed =
                std::fabs(ZVK::encoderToAngle(to[i], p) - ZVK::encoderToAngle(from[i], p)) /
                seconds;
            if (speed > *limits_.jointSpeed[k]) {
                Violation v;
                v.limit = Limit::kJointSpeed;
                v.joint = i + 1;
                v.excess = speed - *limits_.jointSpeed[k];
                return v;
            }
        }
        if (limits_.toolSpeed) {
            std::array<Capsule, kMaxLinks> before;
            std::array<Capsule, kMaxLinks> after;
            const int count = capsules(from, before);
            capsules(to, after);
            const Vector3& a = before[static_cast<std::size_t>(count - 1)].b;
            const Vector3& b = after[static_cast<std::size_t>(count - 1)].b;
            // The straight line between the two tool points, not the path travelled: 3 along x and
            // 4 along y in 0.1 s make 50 per second.
            const double speed = std::sqrt((b.x - a.x) * (b.x - a.x) + (b.y - a.y) * (b.y - a.y) +
                                           (b.z - a.z) * (b.z - a.z)) /
                                 seconds;
            if (speed > *limits_.toolSpeed) {
                Violation v;
                v.limit = Limit::kToolSpeed;
                v.where = b;
                v.excess = speed - *limits_.toolSpeed;
                return v;
            }
        }
    }
    return checkTarget(to);
}

// For a motor commanded by speed, with no target to test. The motor counts from 0, while the joint
// in the violation counts from 1. A motor out of range or without a cap passes.
std::optional<Violation> Envelope::checkMotorSpeed(int motor, double countsPerSecond) const {
    const std::size_t k = static_cast<std::size_t>(motor);
    if (motor < 0 || k >= limits_.jointSpeed.size() || k >= shape_.joints.size() ||
        !limits_.jointSpeed[k]) {
        return std::nullopt;
    }
    const double perCycle = std::abs(static_cast<double>(shape_.joints[k].encodersPerCycle));
    // Counts per second become radians per second, the unit of the caps; direction is dropped. At
    // 50000 counts per turn, 25000 per second is pi, or 180 degrees per second.
    const double speed = perCycle > 0 ? std::fabs(countsPerSecond) * 2 * kPi / perCycle : 0.0;
    if (speed <= *limits_.jointSpeed[k]) {
        return std::nullopt;
    }
    Violation v;
    v.limit = Limit::kJointSpeed;
    v.joint = motor + 1;
    v.excess = speed - *limits_.jointSpeed[k];
    return v;
}

// Floor, box name and caps are read from this envelope's own limits, so a violation must be
// described by the envelope that found it, or the text will mix two sets of limits.
std::string Envelope::describe(const Violation& v) const {
    const double toDegrees = 180.0 / kPi;
    switch (v.limit) {
        case Limit::kKeepIn:
            return "refused: keep-in box: the tool point at " + point(v.where) + " lies " +
                   number(v.excess) + " outside it";
        case Limit::kKeepOut: {
            const std::string name =
                v.box >= 0 && static_cast<std::size_t>(v.box) < limits_.keepOut.size()
                    ? limits_.keepOut[static_cast<std::size_t>(v.box)].name
                    : "?";
            return "refused: keep-out box '" + name + "': the " + linkName(v.link) + " reaches " +
                   number(v.excess) + " into it at " + point(v.where);
        }
        case Limit::kFloor:
            return "refused: floor at " + number(limits_.floor.value_or(0.0)) + ": the " +
                   linkName(v.link) + " reaches " + number(v.excess) + " below it at " +
                   point(v.where);
        case Limit::kSelfCollision:
            return std::string("refused: self-collision: the ") + linkName(v.link) + " and the " +
                   linkName(v.other) + " overlap by " + number(v.excess) + " at " + point(v.where);
        case Limit::kJointSpeed: {
            // A joint of 0 wraps to a huge index and falls to the cap of 0 instead of reading out
            // of bounds.
            const std::size_t k = static_cast<std::size_t>(v.joint - 1);
            const double cap = k < limits_.jointSpeed.size() && limits_.jointSpeed[k]
                                   ? *limits_.jointSpeed[k]
                                   : 0.0;
            // The violation holds only the excess, so the speed is put together again from the
            // cap. A cap of 1 rad/s exceeded by 0.5 reads 85.94 deg/s, 28.65 above its cap of
            // 57.3.
            return "refused: joint speed cap of motor " + std::to_string(v.joint) + ": " +
                   number((cap + v.excess) * toDegrees) + " deg/s, " +
                   number(v.excess * toDegrees) + " above its cap of " + number(cap * toDegrees);
        }
        case Limit::kToolSpeed:
            return "refused: tool speed cap: " +
                   number(limits_.toolSpeed.value_or(0.0) + v.excess) + " per second, " +
                   number(v.excess) + " above its cap of " +
                   number(limits_.toolSpeed.value_or(0.0)) + ", towards " + point(v.where);
    }
    return "refused";
}

// Keeps the violation beside the text, so a handler can look at the limit, link or joint without
// parsing the message.
SafetyLimitException::SafetyLimitException(Violation violation, const std::string& message)
    : Exception(message, kSafetyLimitNumber), violation_(violation) {}

}  // namespace jorvane::safety
