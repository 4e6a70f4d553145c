#pragma once

// The checks every sample of a motion passes, in the order they are made:
// each target within its motor's encoder range, each joint's speed since the
// sample before (or since where the arm stands) within its limit, and, where
// asked for, the right-angled wrist away from its singular pose; and, over
// the samples of a whole motion, each joint's acceleration within its limit.

#include <array>
#include <cstddef>
#include <cstdint>
#include <optional>
#include <vector>

#include "jorvane/motion/ArmDescription.h"
#include "jorvane/motion/MotionPlan.h"

namespace jorvane::motion {

class SampleCheck {
public:
    // present: where the arm stands, one position per motor.
    SampleCheck(const PlannerArm& arm, const std::vector<std::int32_t>& present, double period,
                bool watchWrist);

    // The refusal of the sample, or none; a sample that passes becomes the one
    // the next is compared with.
    std::optional<Refusal> check(std::size_t index, const Sample& sample);
    // The first sample of the motion about which a joint's speed changes
    // faster than its acceleration limit, or none. The arm rests where it
    // stands before the first sample, and, for a whole motion, at the last
    // after it; the samples of a refused one end at the refusal.
    std::optional<Refusal> checkAccelerations(const std::vector<Sample>& samples, bool whole) const;
    // The refusal of a sample for which no solution exists.
    Refusal unreachable(std::size_t index, double time, double distance, const Pose& pose) const;

private:
    Refusal refusal(RefusalReason reason, std::size_t index, const Sample& sample, int joint,
                    const std::string& why) const;
    double wristCosine(const std::array<std::int32_t, 6>& encoders) const;

    const PlannerArm& arm_;
    std::array<std::int32_t, 6> present_{};
    int motors_;
    double period_;
    bool watchWrist_;
    std::array<std::int32_t, 6> previous_{};
    double previousTime_ = 0.0;
    bool first_ = true;
    double previousWristCosine_ = 0.0;
};

}  // namespace jorvane::motion
