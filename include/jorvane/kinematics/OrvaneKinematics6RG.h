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
    void configure(const std::vector<double>& segmentLengths,
                   const std::vector<JointParameters>& jointParameters) override;
    // @throw std::invalid_argument for fewer than six encoders or records, or
    //        fewer than four segment lengths
    void forwardKinematics(std::vector<double>& pose,
                           const std::vector<std::int32_t>& encoders) const override;
    // Writes six targets, the nearest admissible solution to the present
    // positions; motor 6 keeps its present position. psi is not read.
    // output must have room for six values.
    // @throw NoSolutionException; std::invalid_argument for short vectors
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
