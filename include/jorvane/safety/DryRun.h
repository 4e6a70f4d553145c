#pragma once

/// @file
/// A dry run: targets, or a planned motion's samples, through the envelope
/// without sending anything.

#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "jorvane/motion/MotionPlan.h"
#include "jorvane/safety/Envelope.h"

namespace jorvane::safety {

/// The first target that broke a limit.
struct DryRunRefusal {
    std::size_t index = 0;  ///< of the target, or of the plan's sample
    Violation violation;    ///< which limit, where, and by how much
    std::string message;    ///< "target 3: refused: ..."
};

/// Each set of encoder targets (one per motor of the model, or more) in turn,
/// as the session would check them before sending; none when all pass.
/// @throw std::invalid_argument for a target with fewer values than the model's motors
std::optional<DryRunRefusal> dryRun(const Envelope& envelope,
                                    const std::vector<std::vector<std::int32_t>>& targets);

/// A plan's samples in time order, each with its speeds since the one before
/// (from present, where the arm stands, for the first); none when all pass.
/// A refused plan's samples end before its refusal: those are checked.
/// @throw std::invalid_argument for a present vector with fewer values than the model's motors
std::optional<DryRunRefusal> dryRun(const Envelope& envelope, const motion::MotionPlan& plan,
                                    const std::vector<std::int32_t>& present);

}  // namespace jorvane::safety
