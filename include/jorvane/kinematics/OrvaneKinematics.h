#pragma once

#include <cstdint>
#include <vector>

#include "jorvane/kinematics/JointParameters.h"
#include "jorvane/kinematics/NoSolutionException.h"

namespace ZVK {

// Forward and inverse kinematics of one arm model. Poses are x, y, z, phi,
// theta, psi (lengths in the configuration's unit, angles in radians);
// encoder vectors hold one count per motor, in motor order.
class OrvaneKinematics {
public:
    virtual ~OrvaneKinematics() = default;

    // Stores copies of both vectors, replacing what was held before.
    virtual void configure(const std::vector<double>& segmentLengths,
                           const std::vector<JointParameters>& jointParameters) = 0;
    // Replaces pose with the six values of the encoders' pose.
    // @throw std::invalid_argument for vectors shorter than the model reads
    virtual void forwardKinematics(std::vector<double>& pose,
                                   const std::vector<std::int32_t>& encoders) const = 0;
    // Writes one encoder target per motor of the model's arm from output on.
    // @throw NoSolutionException when no admissible solution exists (output
    //        untouched); std::invalid_argument for vectors shorter than read
    virtual void inverseKinematics(std::vector<std::int32_t>::iterator output,
                                   const std::vector<double>& pose,
                                   const std::vector<std::int32_t>& currentEncoders) const = 0;
};

}  // namespace ZVK
