#include "jorvane/kinematics/OrvaneKinematics6RT.h"

#include <algorithm>
#include <cmath>

#include "jorvane/kinematics/KinematicsFunctions.h"
#include "kinematics/InputChecks.h"
#include "kinematics/JointRangeCheck.h"
#include "kinematics/RightAngleWrist.h"

namespace ZVK {

namespace {

constexpr double kNear = 0.001;
// 3 pi/2 as the wrist pitch of the flipped vertical-tool wrist is compared.
constexpr double kThreeHalvesPi = 4.71238898038469;

bool near(double a, double b) { return std::fabs(a - b) < kNear; }

// The tool's turn about the last segment for the requested orientation,
// from the record's azimuth, wrist pitch and wrist turn.
class JointSixStep {
public:
    JointSixStep(double phi, double theta, double psi)
        : p_(std::cos(psi) * std::cos(phi) - std::sin(psi) * std::sin(phi) * std::cos(theta)),
          q_(std::sin(psi) * std::cos(phi) * std::cos(theta) + std::cos(psi) * std::sin(phi)),
          sinTheta_(std::sin(theta)),
          cosPsi_(std::cos(psi)),
          sinPsi_(std::sin(psi)) {}

    void operator()(JointAngleSet6& s) const {
        // Last segment vertical: only the sum or difference with joint 1 counts.
        // With the wrist level but the last segment turned off the vertical,
        // the general case below is well defined and gives the requested turn;
        // a fixed 0 would ignore psi.
        if (near(s.wristPitch, -kPi / 2)) {
            if (near(s.angle5, 0)) {
                s.angle6 = s.angle1 - angleFromCosSin(-p_, -q_, kNear);
                return;
            }
            if (near(s.angle5, kPi)) {
                s.angle6 = angleFromCosSin(-p_, -q_, kNear) - s.angle1;
                return;
            }
        } else if (std::fabs(s.wristPitch + kThreeHalvesPi) < kNear) {
            if (near(s.angle5, 0)) {
                s.angle6 = angleFromCosSin(p_, q_, kNear) - s.angle1;
                return;
            }
            if (near(s.angle5, kPi)) {
                s.angle6 = -s.angle1 - angleFromCosSin(p_, q_, kNear);
                return;
            }
        }
        const double j = std::cos(s.wristPitch);
        const double k = -std::sin(s.angle5) * std::sin(s.wristPitch);
        const double n = j * j + k * k;
        if (n == 0) {
            // No turn of the tool follows from the orientation; the filter drops it.
            s.angle6 = std::nan("");
            return;
        }
        const double c = (k * sinTheta_ * cosPsi_ + j * sinTheta_ * sinPsi_) / n;
        const double sn = (k * sinTheta_ * sinPsi_ - j * sinTheta_ * cosPsi_) / n;
        s.angle6 = angleFromCosSin(c, sn, kNear);
    }

private:
    double p_;
    double q_;
    double sinTheta_;
    double cosPsi_;
    double sinPsi_;
};

bool convertAndCheckJointSix(JointAngleSet6& s, const JointParameters& p6) {
    if (!std::isfinite(s.angle6)) {
        return false;
    }
    s.angle6 = -s.angle6;
    if (p6.angleOffset > s.angle6) {
        s.angle6 += kTwoPi;
    } else if (p6.angleEnd < s.angle6) {
        s.angle6 -= kTwoPi;
    }
    shiftIntoRange(s.angle6, p6);
    return withinRange(s.angle6, p6);
}

}  // namespace

void OrvaneKinematics6RT::configure(const std::vector<double>& segmentLengths,
                                    const std::vector<JointParameters>& jointParameters) {
    segmentLengths_ = segmentLengths;
    jointParameters_ = jointParameters;
}

void OrvaneKinematics6RT::forwardKinematics(std::vector<double>& pose,
                                            const std::vector<std::int32_t>& encoders) const {
    constexpr const char* kOperation = "OrvaneKinematics6RT::forwardKinematics";
    requireAtLeast(encoders, 6, kOperation, "encoders");
    requireAtLeast(jointParameters_, 6, kOperation, "jointParameters");
    requireAtLeast(segmentLengths_, 4, kOperation, "segmentLengths");

    const RightAngleArmState s =
        rightAngleArmState(encoders, jointParameters_, rightAngleGeometry(segmentLengths_));
    const double q1 = s.q1;
    const double u4 = s.u4;
    const double m5 = s.m[4];
    const double a6 = -s.m[5];
    double phi;
    double psi;
    if (std::fabs(s.theta) < kNear || std::fabs(s.theta - kPi) < kNear) {
        // Last segment vertical: motor 6 turns the tool about the vertical,
        // which shows in phi.
        const double cc = (std::sin(m5) * std::cos(u4) * std::sin(a6) + std::cos(a6) * std::sin(u4)) *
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

void OrvaneKinematics6RT::inverseKinematics(std::vector<std::int32_t>::iterator output,
                                            const std::vector<double>& pose,
                                            const std::vector<std::int32_t>& currentEncoders) const {
    constexpr const char* kOperation = "OrvaneKinematics6RT::inverseKinematics";
    requireAtLeast(pose, 6, kOperation, "pose");
    requireAtLeast(jointParameters_, 6, kOperation, "jointParameters");
    requireAtLeast(segmentLengths_, 4, kOperation, "segmentLengths");
    requireAtLeast(currentEncoders, 6, kOperation, "currentEncoders");

    const double phi = pose[3];
    const double theta = pose[4];
    const double psi = pose[5];
    const RightAngleGeometry g = rightAngleGeometry(segmentLengths_);
    const ToolOffset offset = toolOffset(pose[0], pose[1], pose[2], phi, theta, g.l3);
    auto records = rightAngleCandidates<JointAngleSet6>(offset, g, jointParameters_[0],
                                                        JointSixStep(phi, theta, psi));

    std::vector<std::vector<std::int32_t>> candidates;
    for (JointAngleSet6& record : records) {
        if (record.elbowCosine * record.elbowCosine > 1 ||
            !convertAndCheckRanges(record, jointParameters_) ||
            !convertAndCheckJointSix(record, jointParameters_[5])) {
            continue;
        }
        std::vector<std::int32_t> targets = encoderTargets(record, jointParameters_);
        targets.push_back(angleToEncoder(record.angle6, jointParameters_[5]));
        candidates.push_back(std::move(targets));
    }
    if (candidates.empty()) {
        throw NoSolutionException();
    }
    const std::vector<std::int32_t> chosen = nearestCandidate(candidates, currentEncoders);
    std::copy(chosen.begin(), chosen.end(), output);
}

}  // namespace ZVK
