#include "jorvane/kinematics/OrvaneKinematics6RT.h"

#include <algorithm>
#include <cmath>

#include "jorvane/kinematics/KinematicsFunctions.h"
#include "kinematics/InputChecks.h"
#include "kinematics/JointRangeCheck.h"
#include "kinematics/NearestTargets.h"
#include "kinematics/RightAngleWrist.h"

namespace ZVK {

namespace {

constexpr double kNear = 0.001;
// 3 pi/2 as the wrist pitch of the flipped vertical-tool wrist is compared.
constexpr double kThreeHalvesPi = 4.71238898038469;

bool near(double a, double b) { return std::fabs(a - b) < kNear; }

constexpr std::size_t kSolvedMotors = 6;

// The tool's turn about the last segment for the requested orientation, from
// the wrist record's azimuth, wrist pitch and wrist turn (the same for both
// elbows).
class JointSixStep {
public:
    JointSixStep(double phi, double theta, double psi)
        : p_(std::cos(psi) * std::cos(phi) - std::sin(psi) * std::sin(phi) * std::cos(theta)),
          q_(std::sin(psi) * std::cos(phi) * std::cos(theta) + std::cos(psi) * std::sin(phi)),
          sinTheta_(std::sin(theta)),
          cosPsi_(std::cos(psi)),
          sinPsi_(std::sin(psi)) {}

    double operator()(const Turn& base, const rightangle::WristSolution& wrist) const {
        const double a1 = base.angle;
        const double a5 = wrist.turn;
        const double pitch = wrist.pitch.angle;
        // Last segment vertical: only the sum or difference with joint 1 counts.
        // With the wrist level but the last segment turned off the vertical,
        // the general case below is well defined and gives the requested turn;
        // a fixed 0 would ignore psi.
        if (near(pitch, -kPi / 2)) {
            if (near(a5, 0)) {
                return a1 - angleFromCosSin(-p_, -q_, kNear);
            }
            if (near(a5, kPi)) {
                return angleFromCosSin(-p_, -q_, kNear) - a1;
            }
        } else if (std::fabs(pitch + kThreeHalvesPi) < kNear) {
            if (near(a5, 0)) {
                return angleFromCosSin(p_, q_, kNear) - a1;
            }
            if (near(a5, kPi)) {
                return -a1 - angleFromCosSin(p_, q_, kNear);
            }
        }
        const double j = wrist.pitch.cos;
        const double k = -std::sin(a5) * wrist.pitch.sin;
        const double n = j * j + k * k;
        if (n == 0) {
            // No turn of the tool follows from the orientation; the range check drops it.
            return std::nan("");
        }
        const double c = (k * sinTheta_ * cosPsi_ + j * sinTheta_ * sinPsi_) / n;
        const double sn = (k * sinTheta_ * sinPsi_ - j * sinTheta_ * cosPsi_) / n;
        return angleFromCosSin(c, sn, kNear);
    }

private:
    double p_;
    double q_;
    double sinTheta_;
    double cosPsi_;
    double sinPsi_;
};

}  // namespace

OrvaneKinematics6RT::OrvaneKinematics6RT()
    : OrvaneKinematics({"OrvaneKinematics6RT::inverseKinematics", 6, 6, 4, 6}) {}

void OrvaneKinematics6RT::forwardKinematics(std::vector<double>& pose,
                                            const std::vector<std::int32_t>& encoders) const {
    constexpr const char* kOperation = "OrvaneKinematics6RT::forwardKinematics";
    requireAtLeast(encoders, 6, kOperation, "encoders");
    requireAtLeast(jointParameters(), 6, kOperation, "jointParameters");
    requireAtLeast(segmentLengths(), 4, kOperation, "segmentLengths");

    const RightAngleArmState s =
        rightAngleArmState(encoders, jointParameters(), rightAngleGeometry(segmentLengths()));
    const double q1 = s.q1;
    const double u4 = s.u4;
    const double m5 = s.m[4];
    const double a6 = -s.m[5];
    double phi;
    double psi;
    if (std::fabs(s.theta) < kNear || std::fabs(s.theta - kPi) < kNear) {
        // Last segment vertical: motor 6 turns the tool about the vertical,
        // which shows in phi.
        const double cc =
            (std::sin(m5) * std::cos(u4) * std::sin(a6) + std::cos(a6) * std::sin(u4)) *
                std::cos(q1) -
            std::sin(q1) * std::cos(m5) * std::sin(a6);
        const double ss = std::sin(a6) * (std::sin(m5) * std::cos(u4) * std::sin(q1) +
                                          std::cos(m5) * std::cos(q1)) +
                          std::cos(a6) * std::sin(u4) * std::sin(q1);
        phi = normalizeAngle(angleFromCosSin(cc, ss, kNear));
        psi = 0;
    } else {
        phi = std::atan2(s.d.x, -s.d.y);
        const double k = std::sin(u4) * std::sin(m5);
        psi = std::atan2(std::cos(a6) * std::cos(u4) - std::sin(a6) * k,
                         -std::sin(a6) * std::cos(u4) - std::cos(a6) * k);
    }
    pose.assign({s.tool.x, s.tool.y, s.tool.z, phi, s.theta, psi});
}

bool OrvaneKinematics6RT::solve(const double pose[6], const std::int32_t* currentEncoders,
                                std::int32_t* output) const {
    const std::vector<JointParameters>& p = jointParameters();
    const double phi = pose[3];
    const double theta = pose[4];
    const double psi = pose[5];
    const RightAngleGeometry g = rightAngleGeometry(segmentLengths());
    const ToolOffset offset = toolOffset(pose[0], pose[1], pose[2], phi, theta, g.l3);
    const rightangle::WristTarget target(offset.v, g.l3);
    const PlanarArm plane(g.l0, g.l1, g.l2);
    const JointSixStep jointSix(phi, theta, psi);

    NearestTargets nearest(p, currentEncoders, kSolvedMotors);
    auto toolTurnInRange = [&](const Turn& base, const rightangle::WristSolution& wrist,
                               NearestTargets::Partial& candidate, int place) {
        double m6;
        if (!toolTurnJointInRange(jointSix(base, wrist), p[5], m6)) {
            return false;
        }
        nearest.add(candidate, 5, m6);
        return nearest.mayBeNearer(candidate.distance, place);
    };
    rightangle::offerCandidates(offset, target, plane, p, toolTurnInRange, nearest);
    if (!nearest.found()) {
        return false;
    }
    std::copy_n(nearest.best(), kSolvedMotors, output);
    return true;
}

}  // namespace ZVK
