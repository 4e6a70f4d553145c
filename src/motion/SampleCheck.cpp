#include "motion/SampleCheck.h"

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <string>

#include "jorvane/kinematics/JointParameters.h"

namespace jorvane::motion {

namespace {

// Motor 5 within this of a quarter turn (|cos| below it, about 0.6 degrees)
// puts the last segment square to the arm's plane, where the wrist's
// inclination no longer follows from the tool's direction.
constexpr double kSingularWristCosine = 0.01;
// Rounding to whole counts may put two targets one count further apart.
constexpr double kRoundingCounts = 1.0;
// The accelerations are told from second differences of rounded targets,
// over a span long enough that the rounding (two counts at most) moves them
// by no more than this share of the limit.
constexpr double kAccelerationRounding = 0.2;
constexpr double kRoundedSecondDifference = 2.0;
// A step this many times what the limit allows is no fast motion but a jump
// to another solution: the one near the sample before left the reach or the
// ranges, or a singular pose lies between them.
constexpr double kJumpFactor = 10.0;

std::string fixed(double v, int decimals) {
    char text[48];
    std::snprintf(text, sizeof text, "%.*f", decimals, v);
    return text;
}

}  // namespace

SampleCheck::SampleCheck(const PlannerArm& arm, const std::vector<std::int32_t>& present,
                         double period, bool watchWrist)
    : arm_(arm), motors_(arm.motorCount()), period_(period), watchWrist_(watchWrist) {
    for (int k = 0; k < motors_; ++k) {
        previous_[static_cast<std::size_t>(k)] = present[static_cast<std::size_t>(k)];
    }
    present_ = previous_;
    previousWristCosine_ = wristCosine(previous_);
}

double SampleCheck::wristCosine(const std::array<std::int32_t, 6>& encoders) const {
    if (!watchWrist_) {
        return 1.0;
    }
    return std::cos(ZVK::encoderToAngle(encoders[4], arm_.description().joints[4]));
}

Refusal SampleCheck::refusal(RefusalReason reason, std::size_t index, const Sample& sample,
                             int joint, const std::string& why) const {
    Refusal r;
    r.reason = reason;
    r.sample = index;
    r.time = sample.time;
    r.distance = sample.distance;
    r.joint = joint;
    r.pose = sample.pose;
    r.message = "Path refused at sample " + std::to_string(index) + " (" + fixed(sample.time, 3) +
                " s, " + fixed(sample.distance, 1) + " along the path): " + why;
    return r;
}

std::optional<Refusal> SampleCheck::checkAccelerations(const std::vector<Sample>& samples,
                                                       bool whole) const {
    if (samples.empty()) {
        return std::nullopt;
    }
    const auto n = static_cast<std::ptrdiff_t>(samples.size());
    const double end = samples.back().time;
    // Target and time of sample i, at rest before the first and after the last.
    auto at = [&](std::ptrdiff_t i, std::size_t joint, double& time) {
        if (i < 0) {
            time = static_cast<double>(i) * period_;
            return static_cast<double>(present_[joint]);
        }
        if (i >= n) {
            time = end + static_cast<double>(i - n + 1) * period_;
            return static_cast<double>(samples.back().encoders[joint]);
        }
        time = samples[static_cast<std::size_t>(i)].time;
        return static_cast<double>(samples[static_cast<std::size_t>(i)].encoders[joint]);
    };
    const std::vector<JointLimits>& limits = arm_.description().jointLimits;
    std::optional<Refusal> first;
    for (int k = 0; k < motors_; ++k) {
        const auto j = static_cast<std::size_t>(k);
        const double limit = limits[j].acceleration;
        const auto span = static_cast<std::ptrdiff_t>(std::ceil(
            std::sqrt(kRoundedSecondDifference / (kAccelerationRounding * limit)) / period_));
        std::ptrdiff_t last = whole ? n : n - span;
        if (first) {
            last = std::min(last, static_cast<std::ptrdiff_t>(first->sample));
        }
        for (std::ptrdiff_t i = 0; i < last; ++i) {
            double before;
            double now;
            double after;
            const double q0 = at(i - span, j, before);
            const double q1 = at(i, j, now);
            const double q2 = at(i + span, j, after);
            const double acceleration =
                2 * ((q2 - q1) / (after - now) - (q1 - q0) / (now - before)) / (after - before);
            const double rounding = kRoundedSecondDifference / ((after - now) * (now - before));
            if (std::fabs(acceleration) > limit + rounding) {
                const Sample& s = samples[static_cast<std::size_t>(i)];
                first =
                    refusal(RefusalReason::kTooAbrupt, static_cast<std::size_t>(i), s, k + 1,
                            "joint " + std::to_string(k + 1) + " would speed up or slow down at " +
                                fixed(std::fabs(acceleration), 0) +
                                " counts/s^2, above its limit of " + fixed(limit, 0) +
                                " counts/s^2 (a lower acceleration or speed lets it follow)");
                break;
            }
        }
    }
    return first;
}

Refusal SampleCheck::unreachable(std::size_t index, double time, double distance,
                                 const Pose& pose) const {
    Sample s;
    s.time = time;
    s.distance = distance;
    s.pose = pose;
    return refusal(RefusalReason::kUnreachable, index, s, 0,
                   "no joint position within the joints' ranges puts the tool at (" +
                       fixed(pose.x, 1) + ", " + fixed(pose.y, 1) + ", " + fixed(pose.z, 1) +
                       ") with the orientation asked for");
}

std::optional<Refusal> SampleCheck::check(std::size_t index, const Sample& sample) {
    const std::vector<EncoderRange>& ranges = arm_.description().encoderRanges;
    const std::vector<JointLimits>& limits = arm_.description().jointLimits;
    for (int k = 0; k < motors_; ++k) {
        const auto i = static_cast<std::size_t>(k);
        const std::int32_t target = sample.encoders[i];
        if (!ranges[i].holds(target)) {
            return refusal(RefusalReason::kOutOfRange, index, sample, k + 1,
                           "joint " + std::to_string(k + 1) + "'s target " +
                               std::to_string(target) + " lies outside its encoder range " +
                               std::to_string(ranges[i].min) + ".." +
                               std::to_string(ranges[i].max));
        }
    }
    // The first sample is as far from where the arm stands as a period's
    // travel at most: the motion starts where the arm is.
    const double elapsed = first_ ? period_ : sample.time - previousTime_;
    for (int k = 0; k < motors_; ++k) {
        const auto i = static_cast<std::size_t>(k);
        const double step =
            std::fabs(static_cast<double>(sample.encoders[i]) - static_cast<double>(previous_[i]));
        const double allowed = limits[i].speed * elapsed + kRoundingCounts;
        if (step > allowed) {
            const std::string joint = "joint " + std::to_string(k + 1);
            std::string why;
            if (first_) {
                why = joint + " would jump " + fixed(step, 0) +
                      " counts from where the arm stands, more than its limit of " +
                      fixed(limits[i].speed, 0) + " counts/s allows in one period";
            } else if (step > kJumpFactor * allowed) {
                why = joint + " would jump " + fixed(step, 0) + " counts in " + fixed(elapsed, 3) +
                      " s: the arm would have to change to another configuration of its joints";
            } else {
                why = joint + " would turn at " + fixed(step / elapsed, 0) +
                      " counts/s, above its limit of " + fixed(limits[i].speed, 0) + " counts/s";
            }
            return refusal(RefusalReason::kTooFast, index, sample, k + 1, why);
        }
    }
    const double c = wristCosine(sample.encoders);
    if (std::fabs(c) < kSingularWristCosine || c * previousWristCosine_ < 0) {
        return refusal(RefusalReason::kSingularWrist, index, sample, 5,
                       "the wrist would pass its singular pose (motor 5 at a quarter turn, the "
                       "last segment square to the arm's plane)");
    }
    previous_ = sample.encoders;
    previousTime_ = sample.time;
    previousWristCosine_ = c;
    first_ = false;
    return std::nullopt;
}

}  // namespace jorvane::motion
