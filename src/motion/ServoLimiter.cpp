#include "jorvane/motion/ServoLimiter.h"

#include <algorithm>
#include <cmath>
#include <stdexcept>

#include "jorvane/common/Exception.h"

namespace jorvane::motion {

namespace {

bool positiveFinite(double v) { return std::isfinite(v) && v > 0; }

// The fastest speed from which a motion that slows by a T each period (the
// speed updated first, the position after) comes to rest within `distance`:
// n periods down from n a T cover a T^2 n (n + 1) / 2.
double brakingSpeed(double distance, double acceleration, double period) {
    const double step = acceleration * period;
    return step * (std::sqrt(0.25 + 2 * distance / (step * period)) - 0.5);
}

}  // namespace

ServoLimiter::ServoLimiter(const std::vector<JointLimits>& limits,
                           const std::vector<EncoderRange>& ranges, double period)
    : motors_(static_cast<int>(limits.size())), period_(period) {
    if (limits.size() > kMaxMotors || limits.size() != ranges.size() || limits.empty()) {
        throw std::invalid_argument(
            "ServoLimiter: one limit and one range per motor, one to six motors");
    }
    if (!positiveFinite(period)) {
        throw std::invalid_argument("ServoLimiter: the period must be above 0");
    }
    for (std::size_t k = 0; k < limits.size(); ++k) {
        if (!positiveFinite(limits[k].speed) || !positiveFinite(limits[k].acceleration) ||
            ranges[k].min > ranges[k].max) {
            throw std::invalid_argument("ServoLimiter: joint " + std::to_string(k + 1) +
                                        " needs limits above 0 and a range that is not empty");
        }
        limits_[k] = limits[k];
        ranges_[k] = ranges[k];
        const double v = limits[k].speed;
        segment_[k] = v * period + v * v / (2 * limits[k].acceleration);
    }
}

void ServoLimiter::reset(const std::int32_t* positions) {
    for (int k = 0; k < motors_; ++k) {
        const auto i = static_cast<std::size_t>(k);
        position_[i] = positions[k];
        velocity_[i] = 0.0;
        target_[i] = sent_[i] = positions[k];
    }
    ready_ = true;
}

void ServoLimiter::setTarget(const std::int32_t* targets) {
    if (!ready_) {
        throw std::logic_error("ServoLimiter::setTarget: reset() first, with where the arm stands");
    }
    for (int k = 0; k < motors_; ++k) {
        if (!ranges_[static_cast<std::size_t>(k)].holds(targets[k])) {
            throw MotorOutOfRangeException();
        }
    }
    std::copy_n(targets, motors_, target_.begin());
}

const std::int32_t* ServoLimiter::step(const std::int32_t* measured) {
    if (!ready_) {
        // Before it knows where the arm stands it has nothing safe to send.
        throw std::logic_error("ServoLimiter::step: reset() first, with where the arm stands");
    }
    const double t = period_;
    for (int k = 0; k < motors_; ++k) {
        const auto i = static_cast<std::size_t>(k);
        const double a = limits_[i].acceleration;
        double& p = position_[i];
        double& v = velocity_[i];
        const double goal = target_[i];
        const double error = goal - p;
        const double direction = error >= 0 ? 1.0 : -1.0;
        const double wanted =
            direction * std::min(limits_[i].speed, brakingSpeed(std::fabs(error), a, t));
        v += std::clamp(wanted - v, -a * t, a * t);
        p += v * t;
        if ((goal - p) * direction <= 0 && std::fabs(v) <= a * t) {
            // Arrived, or a little past by the rounding of the braking curve:
            // on the target, its speed gone at the next step. Faster, it is
            // passed and come back to: a target nearer than the braking
            // distance cannot be stopped at.
            p = goal;
        }
        // Where the commanded motion comes to rest braking from here; a motor
        // sent there at its own limits keeps pace with it. Heading for the
        // target, never beyond it.
        double rest = p + v * std::fabs(v) / (2 * a);
        if (v * (goal - p) >= 0 && (rest - goal) * direction > 0) {
            rest = goal;
        }
        rest = std::clamp(rest, measured[k] - segment_[i], measured[k] + segment_[i]);
        rest = std::clamp(rest, static_cast<double>(ranges_[i].min),
                          static_cast<double>(ranges_[i].max));
        sent_[i] = static_cast<std::int32_t>(std::lround(rest));
    }
    return sent_.data();
}

bool ServoLimiter::atTarget() const {
    for (int k = 0; k < motors_; ++k) {
        const auto i = static_cast<std::size_t>(k);
        if (velocity_[i] != 0.0 || position_[i] != target_[i]) {
            return false;
        }
    }
    return true;
}

}  // namespace jorvane::motion
