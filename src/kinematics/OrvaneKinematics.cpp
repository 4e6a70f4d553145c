/*
 * Shared front end of the arm models' inverse kinematics: it checks arguments and configuration
 * against the sizes in reads_, then hands each pose to the model's solve. The vector form goes
 * through tryInverse and turns false into NoSolutionException, while the batch form checks once
 * and calls solve directly. configure has to supply enough joints and segments before either is
 * used.
 */
#include "jorvane/kinematics/OrvaneKinematics.h"

#include <algorithm>
#include <cstddef>
#include <stdexcept>
#include <string>

#include "kinematics/InputChecks.h"

namespace ZVK {

namespace {

constexpr std::size_t kPoseValues = 6;
constexpr int kMaxMotors = 6;

void requireNotNull(const void* pointer, const char* operation, const char* what) {
    if (pointer == nullptr) {
        throw std::invalid_argument(std::string(operation) + ": " + what + " is null");
    }
}

}  // namespace

// Stores both lists unchecked; one that is too short is reported by requireConfiguration when a
// solve starts.
void OrvaneKinematics::configure(const std::vector<double>& segmentLengths,
                                 const std::vector<JointParameters>& jointParameters) {
    segmentLengths_ = segmentLengths;
    jointParameters_ = jointParameters;
}

void OrvaneKinematics::requireConfiguration() const {
    requireAtLeast(jointParameters_, reads_.joints, reads_.operation, "jointParameters");
    requireAtLeast(segmentLengths_, reads_.segments, reads_.operation, "segmentLengths");
}

void OrvaneKinematics::inverseKinematics(std::vector<std::int32_t>::iterator output,
                                         const std::vector<double>& pose,
                                         const std::vector<std::int32_t>& currentEncoders) const {
    requireAtLeast(pose, reads_.poseValues, reads_.operation, "pose");
    requireAtLeast(currentEncoders, static_cast<std::size_t>(reads_.motors), reads_.operation,
                   "currentEncoders");
    // Values the model does not read stay zero.
    double fullPose[kPoseValues] = {};
    std::copy_n(pose.begin(), std::min(pose.size(), kPoseValues), fullPose);
    // Solving into a local buffer leaves the caller's output untouched when there is no solution.
    std::int32_t targets[kMaxMotors];
    if (!tryInverse(fullPose, currentEncoders.data(), targets)) {
        throw NoSolutionException();
    }
    std::copy_n(targets, reads_.motors, output);
}

// False means only that no solution was found; null pointers and a short configuration throw.
bool OrvaneKinematics::tryInverse(const double pose[6], const std::int32_t* currentEncoders,
                                  std::int32_t* output) const {
    requireNotNull(pose, reads_.operation, "pose");
    requireNotNull(currentEncoders, reads_.operation, "currentEncoders");
    requireNotNull(output, reads_.operation, "output");
    requireConfiguration();
    return solve(pose, currentEncoders, output);
}

// Poses take six values each and rows reads_.motors each, so with six motors pose 2 starts at
// index 12 in both arrays. A solved row becomes the present position for the next pose.
void OrvaneKinematics::inverseBatch(std::size_t count, const double* poses,
                                    const std::int32_t* start, std::int32_t* outEncoders,
                                    bool* found) const {
    if (count == 0) {
        return;
    }
    requireNotNull(poses, reads_.operation, "poses");
    requireNotNull(start, reads_.operation, "start");
    requireNotNull(outEncoders, reads_.operation, "outEncoders");
    requireNotNull(found, reads_.operation, "found");
    requireConfiguration();
    const auto motors = static_cast<std::size_t>(reads_.motors);
    const std::int32_t* near = start;
    for (std::size_t i = 0; i < count; ++i) {
        std::int32_t* row = outEncoders + i * motors;
        found[i] = solve(poses + i * kPoseValues, near, row);
        if (found[i]) {
            near = row;
        } else {
            // Copy before resetting near: if pose 1 fails after pose 0 succeeded, row 1 repeats
            // row 0 and pose 2 is solved from start.
            std::copy_n(near, motors, row);
            near = start;
        }
    }
}

}  // namespace ZVK
