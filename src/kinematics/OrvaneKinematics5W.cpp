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

OrvaneKinematics5W::OrvaneKinematics5W()
    : OrvaneKinematics({"OrvaneKinematics5W::inverseKinematics", 5, 3, 3, 3}) {}

void OrvaneKinematics5W::forwardKinematics(std::vector<double>& pose,
                                           const std::vector<std::int32_t>& encoders) const {
    constexpr const char* kOperation = "OrvaneKinematics5W::forwardKinematics";
    if (encoders.size() > kMotors) {
        throw std::invalid_argument(std::string(kOperation) + ": more than five encoder values");
    }
    requireAtLeast(jointParameters(), encoders.size(), kOperation, "jointParameters");
    requireAtLeast(segmentLengths(), 3, kOperation, "segmentLengths");

    const double l0 = segmentLengths()[0];
    const double l12 = segmentLengths()[1] + segmentLengths()[2];
    double a[kMotors] = {};
    for (std::size_t i = 0; i < encoders.size(); ++i) {
        a[i] = encoderToAngle(encoders[i], jointParameters()[i]);
    }
    const double r = std::sqrt(l0 * l0 + l12 * l12 - 2 * l0 * l12 * std::cos(a[2]));
    const double e = a[1] - shoulderAngle(l0, l12, a[2]);
    pose.assign({std::cos(a[0]) * r * std::cos(e), std::sin(a[0]) * r * std::cos(e),
                 r * std::sin(e), 0.0, 0.0, 0.0});
}

bool OrvaneKinematics5W::solve(const double pose[6], const std::int32_t* currentEncoders,
                               std::int32_t* output) const {
    const std::vector<double>& segments = segmentLengths();
    const std::vector<JointParameters>& p = jointParameters();
    const double l0 = segments[0];
    const double l12 = segments[1] + segments[2];
    const double x = pose[0];
    const double y = pose[1];
    const double z = pose[2];

    const double r = std::sqrt(x * x + y * y + z * z);
    // At the shoulder point the elevation is undefined, and outside the shell
    // the elbow's cosine leaves [-1, 1]: no angle could be sent.
    const double elbowCosine = clampUnitRounding((l12 * l12 + l0 * l0 - r * r) / (2 * l0 * l12));
    if (!(r > 0) || !(std::fabs(elbowCosine) <= 1.0)) {
        return false;
    }
    const double elevation = std::asin(clampUnitRounding(z / r));

    JointAngleSet s;
    s.angle1 = polarAngle(x, y);
    if (p[0].angleOffset + kTwoPi < s.angle1) {
        s.angle1 -= kTwoPi;
    }
    s.angle3 = std::acos(elbowCosine);
    if (p[2].angleOffset + kTwoPi < s.angle3) {
        s.angle3 -= kTwoPi;
    }
    s.angle2 = shoulderAngle(l0, l12, s.angle3) + elevation;
    if (p[1].angleOffset + kTwoPi < s.angle2) {
        s.angle2 -= kTwoPi;
    }
    if (!std::isfinite(s.angle1) || !std::isfinite(s.angle2) || !std::isfinite(s.angle3)) {
        return false;
    }

    output[0] = angleToEncoder(s.angle1, p[0]);
    output[1] = angleToEncoder(s.angle2, p[1]);
    output[2] = angleToEncoder(s.angle3, p[2]);
    output[3] = currentEncoders[3];
    output[4] = currentEncoders[4];
    return true;
}

}  // namespace ZVK
