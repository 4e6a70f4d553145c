#pragma once

#include <cstdint>
#include <vector>

#include "jorvane/kinematics/OrvaneKinematics.h"

namespace ZVK {

// The six-motor arm whose tool continues the wrist segment in a straight
// line; motor 6 takes no part. Configured with four segment lengths and six
// joint parameter records.
class OrvaneKinematics6W : public OrvaneKinematics {
public:
    OrvaneKinematics6W();

    // @throw std::invalid_argument for fewer than six encoders or records, or
    //        fewer than four segment lengths
    void forwardKinematics(std::vector<double>& pose,
                           const std::vector<std::int32_t>& encoders) const override;

    // Its inverse kinematics writes six targets, the nearest admissible
    // solution to the present positions; motor 6 keeps its present position.
    // phi is not read (the tool point's direction fixes it).

protected:
    bool solve(const double pose[6], const std::int32_t* currentEncoders,
               std::int32_t* output) const override;
};

}  // namespace ZVK
