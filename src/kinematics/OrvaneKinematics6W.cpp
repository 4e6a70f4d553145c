#include "jorvane/kinematics/OrvaneKinematics6W.h"

#include <algorithm>
#include <array>
#include <cmath>
#include <cstddef>

#include "jorvane/kinematics/KinematicsFunctions.h"
#include "kinematics/ArmPlaneSteps.h"
#include "kinematics/InputChecks.h"
#include "kinematics/JointRangeCheck.h"

namespace ZVK {

namespace {

// Just under pi: a direction just below 2 pi folds to just below 0 rather
// than to just below pi.
constexpr double kFoldLimit = 3.140021857262998;
constexpr double kCosSinTolerance = 0.001;

}  // namespace

void OrvaneKinematics6W::configure(const std::vector<double>& segmentLengths,
                                   const std::vector<JointParameters>& jointParameters) {
    segmentLengths_ = segmentLengths;
    jointParameters_ = jointParameters;
}

void OrvaneKinematics6W::forwardKinematics(std::vector<double>& pose,
                                           const std::vector<std::int32_t>& encoders) const {
    constexpr const char* kOperation = "OrvaneKinematics6W::forwardKinematics";
    requireAtLeast(encoders, 6, kOperation, "encoders");
    requireAtLeast(jointParameters_, 6, kOperation, "jointParameters");
    requireAtLeast(segmentLengths_, 4, kOperation, "segmentLengths");

    double m[6];
    for (std::size_t i = 0; i < 6; ++i) {
        m[i] = encoderToAngle(encoders[i], jointParameters_[i]);
    }
    const double l0 = segmentLengths_[0];
    const double l1 = segmentLengths_[1];
    const double h = segmentLengths_[2] + segmentLengths_[3];
    const double q1 = m[0];
    const double q2 = m[1] - kPi / 2;
    const double q3 = m[2] - kPi;
    const double q4 = kPi - m[3];
    const double q5 = -m[4];
    const double u2 = q2;
    const double u3 = q2 + q3;
    const double u4 = q2 + q3 + q4;

    const double reach = l0 * std::sin(u2) + l1 * std::sin(u3) + h * std::sin(u4);
    const double x = std::cos(q1) * reach;
    const double y = std::sin(q1) * reach;
    const double z = l0 * std::cos(u2) + l1 * std::cos(u3) + h * std::cos(u4);
    const double phi = std::atan2(std::sin(u4) * std::cos(q1), -(std::sin(u4) * std::sin(q1)));
    const double theta = std::acos(clampUnitRounding(std::cos(u4)));
    const double psi = std::atan2(std::sin(q5) * std::sin(u4), std::cos(q5) * std::sin(u4));
    pose.assign({x, y, z, phi, theta, psi});
}

void OrvaneKinematics6W::inverseKinematics(std::vector<std::int32_t>::iterator output,
                                           const std::vector<double>& pose,
                                           const std::vector<std::int32_t>& currentEncoders) const {
    constexpr const char* kOperation = "OrvaneKinematics6W::inverseKinematics";
    requireAtLeast(pose, 6, kOperation, "pose");
    requireAtLeast(jointParameters_, 5, kOperation, "jointParameters");
    requireAtLeast(segmentLengths_, 4, kOperation, "segmentLengths");
    requireAtLeast(currentEncoders, 6, kOperation, "currentEncoders");

    const double x = pose[0];
    const double y = pose[1];
    const double z = pose[2];
    const double theta = pose[4];
    const double psi = pose[5];
    // The straight tool continues the wrist segment up to the tool point.
    const PlanarArm arm{segmentLengths_[0], segmentLengths_[1],
                        segmentLengths_[2] + segmentLengths_[3]};
    const Point3 tool{x, y, z};
    std::array<JointAngleSet, 8> s{};

    // Base directions.
    double t = polarAngle(x, y);
    if (t > kPi) {
        t -= kPi;
        if (t > kFoldLimit) {
            t -= kPi;
        }
    }
    for (std::size_t i = 0; i < 8; ++i) {
        s[i].angle1 = i < 4 ? t : t + kPi;
    }

    // Joint 5.
    const double f = polarAngle(x, y) + kPi / 2;
    const double a = std::cos(f) * std::cos(psi) - std::cos(theta) * std::sin(f) * std::sin(psi);
    const double b = std::sin(f) * std::cos(psi) + std::cos(theta) * std::cos(f) * std::sin(psi);
    const double d = std::sin(theta) * std::sin(psi);
    const double e = std::sin(theta) * std::cos(psi);
    if (theta == 0 || theta == kPi) {
        const double sign = theta == 0 ? -1.0 : 1.0;
        for (std::size_t half = 0; half < 8; half += 4) {
            const double c1 = std::cos(s[half].angle1);
            const double s1 = std::sin(s[half].angle1);
            const double angle5 =
                -angleFromCosSin(c1 * b - s1 * a, sign * (c1 * a + s1 * b), kCosSinTolerance);
            for (std::size_t i = half; i < half + 4; ++i) {
                s[i].angle5 = angle5;
            }
        }
    } else {
        const double wPlus = -std::atan2(d / std::sin(theta), e / std::sin(theta));
        const double wMinus = -std::atan2(d / std::sin(-theta), e / std::sin(-theta));
        for (std::size_t i : {0, 1, 4, 5}) {
            s[i].angle5 = wPlus;
        }
        for (std::size_t i : {2, 3, 6, 7}) {
            s[i].angle5 = wMinus;
        }
    }

    // Wrist pitch, wrist point, elbow and bend.
    s[0].wristPitch = s[4].wristPitch = theta;
    s[2].wristPitch = s[6].wristPitch = -theta;
    auto nothingAfterBend = [](JointAngleSet&) {};
    for (std::size_t i : {0, 2, 4, 6}) {
        armplane::setWristPoint(s[i], tool, arm);
        armplane::solveElbowPair(s[i], s[i + 1], tool, arm, nothingAfterBend);
    }

    std::vector<std::vector<std::int32_t>> candidates;
    for (JointAngleSet& record : s) {
        if (record.elbowCosine * record.elbowCosine > 1) {
            continue;
        }
        if (!convertAndCheckRanges(record, jointParameters_)) {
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
