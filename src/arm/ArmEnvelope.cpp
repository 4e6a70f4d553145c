// The session's side of the safety envelope: the arm's shape for it, and the
// check of a move's targets, whole, before the first frame goes out.

#include <algorithm>
#include <optional>
#include <stdexcept>

#include "arm/ArmCore.h"
#include "jorvane/motion/ArmDescription.h"

namespace jorvane::detail {

std::unique_ptr<safety::Envelope> makeEnvelope(const ArmGeometry& geometry,
                                               safety::EnvelopeLimits limits) {
    safety::ArmShape shape;
    shape.model = geometry.modelName;
    shape.segments.assign(geometry.segments.begin(), geometry.segments.end());
    shape.joints = geometry.jointParameters();
    shape.gripper = geometry.gripperPresent;
    try {
        return std::make_unique<safety::Envelope>(std::move(shape), std::move(limits));
    } catch (const std::invalid_argument&) {
        // No model the envelope knows, or too few motors for it: no pose to check.
        return nullptr;
    }
}

void ArmCore::checkEnvelope(const std::vector<int>& motors,
                            const std::vector<std::int32_t>& counts) {
    if (!envelope) {
        return;
    }
    const bool poses = envelope->checksPoses();
    const bool speeds = !envelope->limits().jointSpeed.empty();
    if (!poses && !speeds) {
        return;
    }
    const std::size_t needed = static_cast<std::size_t>(envelope->motorCount());
    // Where the motors this move leaves alone will be: at their last target,
    // else where the latest poll saw them.
    std::vector<std::optional<std::int32_t>> known(needed);
    {
        std::lock_guard<std::mutex> lock(stateMutex);
        for (std::size_t m = 0; m < needed && m < targets.size(); ++m) {
            if (targets[m] && !off[m]) {
                known[m] = targets[m];
            } else if (state.sequence > 0 && m < state.motors.size()) {
                known[m] = state.motors[m].encoder;
            }
        }
    }
    for (std::size_t k = 0; k < motors.size(); ++k) {
        if (static_cast<std::size_t>(motors[k]) < needed) {
            known[static_cast<std::size_t>(motors[k])] = counts[k];
        }
    }
    const bool complete =
        std::all_of(known.begin(), known.end(),
                    [](const std::optional<std::int32_t>& c) { return c.has_value(); });
    std::vector<std::int32_t> pose(needed);
    std::vector<std::int32_t> speedLimits;
    if ((poses && !complete) || speeds) {
        LineHold hold(*this, Priority::kCommand);
        if (poses && !complete) {
            // A read: nothing moves for it.
            const std::vector<std::int32_t> present = arm().readAllEncoders(true);
            for (std::size_t m = 0; m < needed; ++m) {
                if (!known[m] && m < present.size()) {
                    known[m] = present[m];
                }
            }
        }
        for (int motor : motors) {
            speedLimits.push_back(arm().motorVelocityLimit(motor));
        }
    }
    for (std::size_t k = 0; k < speedLimits.size(); ++k) {
        const double countsPerSecond = speedLimits[k] * motion::kCountsPerSecondPerSpeedUnit;
        if (const auto v = envelope->checkMotorSpeed(motors[k], countsPerSecond)) {
            throw safety::SafetyLimitException(*v, envelope->describe(*v) +
                                                       ": lower its speed limit to move it");
        }
    }
    if (!poses) {
        return;
    }
    for (std::size_t m = 0; m < needed; ++m) {
        pose[m] = known[m].value_or(0);
    }
    if (const auto v = envelope->checkTarget(pose.data())) {
        throw safety::SafetyLimitException(*v, envelope->describe(*v));
    }
}

}  // namespace jorvane::detail
