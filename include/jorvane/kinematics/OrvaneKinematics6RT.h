#pragma once

#include <cstdint>
#include <vector>

#include "jorvane/kinematics/OrvaneKinematics.h"

namespace ZVK {

// The right-angled arm of OrvaneKinematics6RG whose motor 6 turns the tool
// about the last segment: all six motors take part. Configured with four
// segment lengths and six joint parameter records.
class OrvaneKinematics6RT : public OrvaneKinematics {
public:
    OrvaneKinematics6RT();

    // @throw std::invalid_argument for fewer than six encoders or records, or
    //        fewer than four segment lengths
    void forwardKinematics(std::vector<double>& pose,
                           const std::vector<std::int32_t>& encoders) const override;

    // Its inverse kinematics writes six targets, the nearest admissible
    // solution to the present positions.

protected:
    bool solve(const double pose[6], const std::int32_t* currentEncoders,
               std::int32_t* output) const override;
};

}  // namespace ZVK
