#pragma once

#include <cstddef>
#include <cstdint>
#include <vector>

#include "jorvane/kinematics/JointParameters.h"
#include "jorvane/kinematics/NoSolutionException.h"

namespace ZVK {

// Forward and inverse kinematics of one arm model. Poses are x, y, z, phi,
// theta, psi (lengths in the configuration's unit, angles in radians);
// encoder vectors hold one count per motor, in motor order. Queries leave
// the model unchanged and may run on several threads at once.
class OrvaneKinematics {
public:
    virtual ~OrvaneKinematics() = default;

    // Stores copies of both vectors, replacing what was held before.
    virtual void configure(const std::vector<double>& segmentLengths,
                           const std::vector<JointParameters>& jointParameters);
    // Replaces pose with the six values of the encoders' pose.
    // @throw std::invalid_argument for vectors shorter than the model reads
    virtual void forwardKinematics(std::vector<double>& pose,
                                   const std::vector<std::int32_t>& encoders) const = 0;
    // Writes one encoder target per motor of the model's arm from output on.
    // @throw NoSolutionException when no admissible solution exists (output
    //        untouched); std::invalid_argument for vectors shorter than read
    virtual void inverseKinematics(std::vector<std::int32_t>::iterator output,
                                   const std::vector<double>& pose,
                                   const std::vector<std::int32_t>& currentEncoders) const;

    // Number of motors (encoder values) the model's solution fills: 5 or 6.
    int motorCount() const { return reads_.motors; }
    // As inverseKinematics, but reports "no admissible solution" by returning false
    // (output untouched) instead of throwing. No heap allocation.
    // @throw std::invalid_argument for too short inputs (as inverseKinematics)
    bool tryInverse(const double pose[6], const std::int32_t* currentEncoders,
                    std::int32_t* output) const;
    // count poses (count x 6 doubles, row-major) solved one after another, each near the
    // previous solution found (the first, and any after a pose without solution, near start,
    // which holds motorCount() values). Writes count x motorCount() encoders and count flags;
    // the row of a pose without solution holds the positions it was solved near.
    // @throw std::invalid_argument as tryInverse, and for a null pointer with count > 0
    void inverseBatch(std::size_t count, const double* poses, const std::int32_t* start,
                      std::int32_t* outEncoders, bool* found) const;

    const std::vector<double>& segmentLengths() const { return segmentLengths_; }
    const std::vector<JointParameters>& jointParameters() const { return jointParameters_; }

protected:
    // What a model's inverse kinematics reads and writes.
    struct InverseReads {
        const char* operation;    // for messages, e.g. "OrvaneKinematics6W::inverseKinematics"
        int motors;               // targets written, present positions read
        std::size_t poseValues;   // leading pose values read
        std::size_t segments;     // segment lengths read
        std::size_t joints;       // joint parameter records read
    };

    explicit OrvaneKinematics(const InverseReads& reads) : reads_(reads) {}
    OrvaneKinematics(const OrvaneKinematics&) = default;
    OrvaneKinematics& operator=(const OrvaneKinematics&) = default;

    // The model's solve, on a configuration that holds what it reads: writes
    // motorCount() targets and returns true, or returns false with output
    // untouched. Must not allocate.
    virtual bool solve(const double pose[6], const std::int32_t* currentEncoders,
                       std::int32_t* output) const = 0;

private:
    // @throw std::invalid_argument when the configuration holds too little
    void requireConfiguration() const;

    InverseReads reads_;
    std::vector<double> segmentLengths_;
    std::vector<JointParameters> jointParameters_;
};

}  // namespace ZVK
