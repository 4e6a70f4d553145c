/*
 * Gives out a plan's samples only if it was not refused, and otherwise throws its refusal.
 */
#include "jorvane/motion/MotionPlan.h"

#include <utility>

namespace jorvane::motion {

namespace {

constexpr std::int32_t kPathRefusedNumber = -70;

}  // namespace

// The base is initialised before refusal_, so the message is read before the move.
PathRefusedException::PathRefusedException(Refusal refusal)
    : Exception(refusal.message, kPathRefusedNumber), refusal_(std::move(refusal)) {}

const std::vector<Sample>& MotionPlan::checkedSamples() const {
    if (refusal) {
        throw PathRefusedException(*refusal);
    }
    return samples;
}

}  // namespace jorvane::motion
