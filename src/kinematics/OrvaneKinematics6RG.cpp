#include "jorvane/kinematics/OrvaneKinematics6RG.h"

#include <algorithm>
#include <cmath>

#include "jorvane/kinematics/KinematicsFunctions.h"
#include "kinematics/InputChecks.h"
#include "kinematics/JointRangeCheck.h"
#include "kinematics/RightAngleWrist.h"

namespace ZVK {

void OrvaneKinematics6RG::configure(const std::vector<double>& segmentLengths,
                                    const std::vector<JointParameters>& jointParameters) {
    segmentLengths_ = segmentLengths;
    jointParameters_ = jointParameters;
}

void OrvaneKinematics6RG::forwardKinematics(std::vector<double>& pose,
                                            const std::vector<std::int32_t>& encoders) const {
    constexpr const char* kOperation = "OrvaneKinematics6RG::forwardKinematics";
    requireAtLeast(encoders, 6, kOperation, "encoders");
    requireAtLeast(jointParameters_, 6, kOperation, "jointParameters");
    requireAtLeast(segmentLengths_, 4, kOperation, "segmentLengths");

    const RightAngleArmState s =
        rightAngleArmState(encoders, jointParameters_, rightAngleGeometry(segmentLengths_));
    double phi;
    double psi;
    // Straight up or down the direction has no azimuth of its own.
    if (s.theta == 0) {
        phi = std::atan2(s.tool.y, s.tool.x);
        psi = 0;
    } else if (s.theta == kPi) {
        phi = std::atan2(s.tool.y, s.tool.x) + kPi / 2;
        psi = kPi / 2;
    } else {
        phi = std::atan2(s.d.x, -s.d.y);
        psi = std::atan2(std::cos(s.u4), -std::sin(s.u4) * std::sin(s.m[4]));
    }
    pose.assign({s.tool.x, s.tool.y, s.tool.z, phi, s.theta, psi});
}

void OrvaneKinematics6RG::inverseKinematics(std::vector<std::int32_t>::iterator output,
                                            const std::vector<double>& pose,
                                            const std::vector<std::int32_t>& currentEncoders) const {
    constexpr const char* kOperation = "OrvaneKinematics6RG::inverseKinematics";
    requireAtLeast(pose, 5, kOperation, "pose");
    requireAtLeast(jointParameters_, 5, kOperation, "jointParameters");
    requireAtLeast(segmentLengths_, 4, kOperation, "segmentLengths");
    requireAtLeast(currentEncoders, 6, kOperation, "currentEncoders");

    const RightAngleGeometry g = rightAngleGeometry(segmentLengths_);
    const ToolOffset offset = toolOffset(pose[0], pose[1], pose[2], pose[3], pose[4], g.l3);
    auto records = rightAngleCandidates<JointAngleSet>(offset, g, jointParameters_[0],
                                                       [](JointAngleSet&) {});

    std::vector<std::vector<std::int32_t>> candidates;
    for (JointAngleSet& record : records) {
        if (record.elbowCosine * record.elbowCosine > 1 ||
            !convertAndCheckRanges(record, jointParameters_)) {
            continue;
        }
        candidates.push_back(encoderTargets(record, jointParameters_));
    }
    if (candidates.empty()) {
        throw NoSolutionException();
    }
    std::vector<std::int32_t> chosen = nearestCandidate(candidates, currentEncoders);
    chosen.push_back(currentEncoders[5]);
    std::copy(chosen.begin(), chosen.end(), output);
}

}  // namespace ZVK
