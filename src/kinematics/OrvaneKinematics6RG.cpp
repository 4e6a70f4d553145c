/*
 * Converts between encoder counts and tool pose for an arm whose inverse decides motors 1 to 5 and
 * passes motor 6 through. The forward direction takes the tool point, direction and theta from
 * rightAngleArmState and derives phi and psi here. The inverse lets offerCandidates feed a
 * NearestTargets, which keeps the targets closest to the present encoders.
 */
#include "jorvane/kinematics/OrvaneKinematics6RG.h"

#include <algorithm>
#include <cmath>

#include "jorvane/kinematics/KinematicsFunctions.h"
#include "kinematics/InputChecks.h"
#include "kinematics/JointRangeCheck.h"
#include "kinematics/NearestTargets.h"
#include "kinematics/RightAngleWrist.h"

namespace ZVK {

namespace {

constexpr std::size_t kSolvedMotors = 5;

}  // namespace

// The inverse does not read psi or motor 6's joint parameters, so five pose values and five joints
// suffice; forwardKinematics asks for six joints.
OrvaneKinematics6RG::OrvaneKinematics6RG()
    : OrvaneKinematics({"OrvaneKinematics6RG::inverseKinematics", 6, 5, 4, 5}) {}

void OrvaneKinematics6RG::forwardKinematics(std::vector<double>& pose,
                                            const std::vector<std::int32_t>& encoders) const {
    constexpr const char* kOperation = "OrvaneKinematics6RG::forwardKinematics";
    requireAtLeast(encoders, 6, kOperation, "encoders");
    requireAtLeast(jointParameters(), 6, kOperation, "jointParameters");
    requireAtLeast(segmentLengths(), 4, kOperation, "segmentLengths");

    const RightAngleArmState s =
        rightAngleArmState(encoders, jointParameters(), rightAngleGeometry(segmentLengths()));
    double phi;
    double psi;
    // Straight up or down the direction has no azimuth of its own.
    if (s.theta == 0) {
        phi = std::atan2(s.tool.y, s.tool.x);
        psi = 0;
    } else if (s.theta == kPi) {
        // A tool above x = 0, y = 1 gives phi = pi/2 + pi/2 = pi here, but pi/2 when theta is 0.
        phi = std::atan2(s.tool.y, s.tool.x) + kPi / 2;
        psi = kPi / 2;
    } else {
        // phi is the direction's azimuth plus pi/2: a direction along +x gives pi/2.
        phi = std::atan2(s.d.x, -s.d.y);
        psi = std::atan2(std::cos(s.u4), -std::sin(s.u4) * std::sin(s.m[4]));
    }
    pose.assign({s.tool.x, s.tool.y, s.tool.z, phi, s.theta, psi});
}

bool OrvaneKinematics6RG::solve(const double pose[6], const std::int32_t* currentEncoders,
                                std::int32_t* output) const {
    const std::vector<JointParameters>& p = jointParameters();
    const RightAngleGeometry g = rightAngleGeometry(segmentLengths());
    const ToolOffset offset = toolOffset(pose[0], pose[1], pose[2], pose[3], pose[4], g.l3);
    const rightangle::WristTarget target(offset.v, g.l3);
    const PlanarArm plane(g.l0, g.l1, g.l2);

    NearestTargets nearest(p, currentEncoders, kSolvedMotors);
    // Motor 6 takes no part.
    auto noToolTurn = [](const Turn&, const rightangle::WristSolution&, NearestTargets::Partial&,
                         int) { return true; };
    rightangle::offerCandidates(offset, target, plane, p, noToolTurn, nearest);
    // Nothing is found when each candidate is out of range, unreachable or not within the distance
    // limit; output then stays unwritten.
    if (!nearest.found()) {
        return false;
    }
    std::copy_n(nearest.best(), kSolvedMotors, output);
    output[5] = currentEncoders[5];
    return true;
}

}  // namespace ZVK
