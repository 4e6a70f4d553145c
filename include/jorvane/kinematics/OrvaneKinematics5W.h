#pragma once

#include <cstdint>
#include <vector>

#include "jorvane/kinematics/OrvaneKinematics.h"

namespace ZVK {

// The five-motor arm: joint 1 turns the arm's plane, joints 2 and 3 bend it;
// motors 4 and 5 take no part in the tool point's position. Configured with
// three segment lengths and five joint parameter records.
class OrvaneKinematics5W : public OrvaneKinematics {
public:
    OrvaneKinematics5W();

    // Fills x, y, z; phi, theta and psi are 0. Takes at most five encoders.
    // @throw std::invalid_argument for more than five encoders, more encoders
    //        than joint parameter records or fewer than three segment lengths
    void forwardKinematics(std::vector<double>& pose,
                           const std::vector<std::int32_t>& encoders) const override;

    // Its inverse kinematics writes five targets; motors 4 and 5 keep their
    // present positions. Reads x, y, z only. No solution (NoSolutionException,
    // or false from tryInverse) for a target outside the reachable shell or at
    // the shoulder point.

protected:
    bool solve(const double pose[6], const std::int32_t* currentEncoders,
               std::int32_t* output) const override;
};

}  // namespace ZVK
