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
    void configure(const std::vector<double>& segmentLengths,
                   const std::vector<JointParameters>& jointParameters) override;
    // Fills x, y, z; phi, theta and psi are 0. Takes at most five encoders.
    // @throw std::invalid_argument for more than five encoders, more encoders
    //        than joint parameter records or fewer than three segment lengths
    void forwardKinematics(std::vector<double>& pose,
                           const std::vector<std::int32_t>& encoders) const override;
    // Writes five targets; motors 4 and 5 keep their present positions.
    // Reads x, y, z only. output must have room for five values.
    // @throw NoSolutionException for a target outside the reachable shell or
    //        at the shoulder point; std::invalid_argument for short vectors
    void inverseKinematics(std::vector<std::int32_t>::iterator output,
                           const std::vector<double>& pose,
                           const std::vector<std::int32_t>& currentEncoders) const override;

    const std::vector<double>& segmentLengths() const { return segmentLengths_; }
    const std::vector<JointParameters>& jointParameters() const { return jointParameters_; }

private:
    std::vector<double> segmentLengths_;
    std::vector<JointParameters> jointParameters_;
};

}  // namespace ZVK
