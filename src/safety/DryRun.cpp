/*
 * Runs a list of targets or a timed motion plan through an Envelope and hands back the first
 * refusal with its index and text, or nothing when all of it passes. Targets are judged one by one
 * as poses; a plan is judged step by step, so speeds count too. Too few motor values throw instead
 * of being refused.
 */
#include "jorvane/safety/DryRun.h"

#include <algorithm>
#include <array>
#include <stdexcept>

namespace jorvane::safety {

namespace {

// The envelope reads its motor values through a bare pointer, so a shorter vector would be read
// past its end; in a longer one the extra values are ignored.
void requireMotors(const Envelope& envelope, std::size_t size, const char* what) {
    if (size < static_cast<std::size_t>(envelope.motorCount())) {
        throw std::invalid_argument(std::string(what) + " holds " + std::to_string(size) +
                                    " values; the arm's model needs " +
                                    std::to_string(envelope.motorCount()));
    }
}

DryRunRefusal refusalAt(const Envelope& envelope, std::size_t index, const Violation& v,
                        const char* what) {
    return {index, v,
            std::string(what) + " " + std::to_string(index) + ": " + envelope.describe(v)};
}

}  // namespace

std::optional<DryRunRefusal> dryRun(const Envelope& envelope,
                                    const std::vector<std::vector<std::int32_t>>& targets) {
    for (std::size_t i = 0; i < targets.size(); ++i) {
        requireMotors(envelope, targets[i].size(), "a target");
        if (const auto v = envelope.checkTarget(targets[i].data())) {
            return refusalAt(envelope, i, *v, "target");
        }
    }
    return std::nullopt;
}

std::optional<DryRunRefusal> dryRun(const Envelope& envelope, const motion::MotionPlan& plan,
                                    const std::vector<std::int32_t>& present) {
    requireMotors(envelope, present.size(), "the present position");
    std::array<std::int32_t, 6> previous{};
    std::copy_n(present.begin(), envelope.motorCount(), previous.begin());
    // The first step runs from the present position over the first sample's own time; if that is
    // 0, checkStep leaves out the speeds and judges the pose alone.
    double previousTime = 0.0;
    for (std::size_t i = 0; i < plan.samples.size(); ++i) {
        const motion::Sample& s = plan.samples[i];
        if (const auto v =
                envelope.checkStep(previous.data(), s.encoders.data(), s.time - previousTime)) {
            return refusalAt(envelope, i, *v, "sample");
        }
        previous = s.encoders;
        previousTime = s.time;
    }
    return std::nullopt;
}

}  // namespace jorvane::safety
