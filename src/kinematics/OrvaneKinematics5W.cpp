#include "jorvane/kinematics/OrvaneKinematics5W.h"

#include <algorithm>
#include <cmath>
#include <cstddef>
#include <stdexcept>

#include "jorvane/kinematics/KinematicsFunctions.h"
#include "kinematics/InputChecks.h"

namespace ZVK {

namespace {

constexpr std::size_t kMotors = 5;

// The angle at the shoulder between L0 and the shoulder-to-tool line, for the
// interior elbow angle. asin(l12 sin(elbow) / r) gives the same up to pi/2,
// but when the elbow-to-tool line is the longer one the angle near the
// shoulder exceeds pi/2, and asin would put the tool somewhere it is not.
double shoulderAngle(double l0, double l12, double elbow) {
    return std::atan2(l12 * std::sin(elbow), l0 - l12 * std::cos(elbow));
}

}  // namespace

void OrvaneKinematics5W::configure(const std::vector<double>& segmentLengths,
                                   const std::vector<JointParameters>& jointParameters) {
    segmentLengths_ = segmentLengths;
    jointParameters_ = jointParameters;
}

void OrvaneKinematics5W::forwardKinematics(std::vector<double>& pose,
                                           const std::vector<std::int32_t>& encoders) const {
    constexpr const char* kOperation = "OrvaneKinematics5W::forwardKinematics";
    if (encoders.size() > kMotors) {
        throw std::invalid_argument(std::string(kOperation) + ": more than five encoder values");
    }
    requireAtLeast(jointParameters_, encoders.size(), kOperation, "jointParameters");
    requireAtLeast(segmentLengths_, 3, kOperation, "segmentLengths");

    const double l0 = segmentLengths_[0];
    const double l12 = segmentLengths_[1] + segmentLengths_[2];
    double a[kMotors] = {};
    for (std::size_t i = 0; i < encoders.size(); ++i) {
        a[i] = encoderToAngle(encoders[i], jointParameters_[i]);
    }
    const double r = std::sqrt(l0 * l0 + l12 * l12 - 2 * l0 * l12 * std::cos(a[2]));
    const double e = a[1] - shoulderAngle(l0, l12, a[2]);
    pose.assign({std::cos(a[0]) * r * std::cos(e), std::sin(a[0]) * r * std::cos(e),
                 r * std::sin(e), 0.0, 0.0, 0.0});
}

void OrvaneKinematics5W::inverseKinematics(std::vector<std::int32_t>::iterator output,
                                           const std::vector<double>& pose,
                                           const std::vector<std::int32_t>& currentEncoders) const {
    constexpr const char* kOperation = "OrvaneKinematics5W::inverseKinematics";
    requireAtLeast(pose, 3, kOperation, "pose");
    requireAtLeast(jointParameters_, 3, kOperation, "jointParameters");
    requireAtLeast(segmentLengths_, 3, kOperation, "segmentLengths");
    requireAtLeast(currentEncoders, kMotors, kOperation, "currentEncoders");

    const double l0 = segmentLengths_[0];
    const double l12 = segmentLengths_[1] + segmentLengths_[2];
    const double x = pose[0];
    const double y = pose[1];
    const double z = pose[2];

    const double r = std::sqrt(x * x + y * y + z * z);
    // At the shoulder point the elevation is undefined, and outside the shell
    // the elbow's cosine leaves [-1, 1]: no angle could be sent.
    const double elbowCosine = clampUnitRounding((l12 * l12 + l0 * l0 - r * r) / (2 * l0 * l12));
    if (!(r > 0) || !(std::fabs(elbowCosine) <= 1.0)) {
        throw NoSolutionException();
    }
    const double p = std::asin(clampUnitRounding(z / r));

    JointAngleSet s;
    s.angle1 = polarAngle(x, y);
    if (jointParameters_[0].angleOffset + kTwoPi < s.angle1) {
        s.angle1 -= kTwoPi;
    }
    s.angle3 = std::acos(elbowCosine);
    if (jointParameters_[2].angleOffset + kTwoPi < s.angle3) {
        s.angle3 -= kTwoPi;
    }
    s.angle2 = shoulderAngle(l0, l12, s.angle3) + p;
    if (jointParameters_[1].angleOffset + kTwoPi < s.angle2) {
        s.angle2 -= kTwoPi;
    }
    if (!std::isfinite(s.angle1) || !std::isfinite(s.angle2) || !std::isfinite(s.angle3)) {
        throw NoSolutionException();
    }

    const std::int32_t targets[kMotors] = {angleToEncoder(s.angle1, jointParameters_[0]),
                                           angleToEncoder(s.angle2, jointParameters_[1]),
                                           angleToEncoder(s.angle3, jointParameters_[2]),
                                           currentEncoders[3], currentEncoders[4]};
    std::copy(std::begin(targets), std::end(targets), output);
}

}  // namespace ZVK
