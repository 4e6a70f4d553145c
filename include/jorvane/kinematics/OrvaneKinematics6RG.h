#pragma once

#include <cstdint>
#include <vector>

#include "jorvane/kinematics/OrvaneKinematics.h"

namespace ZVK {

// The six-motor arm whose last segment stands at a right angle to the wrist
// segment, turned about it by motor 5; motor 6 takes no part. Configured with
// four segment lengths and six joint parameter records.
class OrvaneKinematics6RG : public OrvaneKinematics {
public:
    OrvaneKinematics6RG();

    // @throw std::invalid_argument for fewer than six encoders or records, or
    //        fewer than four segment lengths
    void forwardKinematics(std::vector<double>& pose,
                           const std::vector<std::int32_t>& encoders) const override;

    // Its inverse kinematics writes six targets, the nearest admissible
    // solution to the present positions; motor 6 keeps its present position.
    // psi is not read.

protected:
    bool solve(const double pose[6], const std::int32_t* currentEncoders,
               std::int32_t* output) const override;
};

}  // namespace ZVK
