#include "jorvane/kinematics/OrvaneKinematics6W.h"

#include <algorithm>
#include <cmath>
#include <cstddef>

#include "jorvane/kinematics/KinematicsFunctions.h"
#include "kinematics/ArmPlaneSteps.h"
#include "kinematics/InputChecks.h"
#include "kinematics/JointRangeCheck.h"
#include "kinematics/NearestTargets.h"

namespace ZVK {

namespace {

// Just under pi: a direction just below 2 pi folds to just below 0 rather
// than to just below pi.
constexpr double kFoldLimit = 3.140021857262998;
constexpr double kCosSinTolerance = 0.001;
constexpr std::size_t kSolvedMotors = 5;

// Joint 5 when the tool points straight up or down (theta exactly 0 or pi):
// only its sum or difference with joint 1 counts.
double verticalToolTurn(const Turn& base, double direction, double theta, double psi) {
    const double f = direction + kPi / 2;
    const double cosTheta = std::cos(theta);
    const double a = std::cos(f) * std::cos(psi) - cosTheta * std::sin(f) * std::sin(psi);
    const double b = std::sin(f) * std::cos(psi) + cosTheta * std::cos(f) * std::sin(psi);
    const double sign = theta == 0 ? -1.0 : 1.0;
    return -angleFromCosSin(base.cos * b - base.sin * a, sign * (base.cos * a + base.sin * b),
                            kCosSinTolerance);
}

}  // namespace

OrvaneKinematics6W::OrvaneKinematics6W()
    : OrvaneKinematics({"OrvaneKinematics6W::inverseKinematics", 6, 6, 4, 5}) {}

void OrvaneKinematics6W::forwardKinematics(std::vector<double>& pose,
                                           const std::vector<std::int32_t>& encoders) const {
    constexpr const char* kOperation = "OrvaneKinematics6W::forwardKinematics";
    requireAtLeast(encoders, 6, kOperation, "encoders");
    requireAtLeast(jointParameters(), 6, kOperation, "jointParameters");
    requireAtLeast(segmentLengths(), 4, kOperation, "segmentLengths");

    const std::vector<double>& segments = segmentLengths();
    double m[6];
    for (std::size_t i = 0; i < 6; ++i) {
        m[i] = encoderToAngle(encoders[i], jointParameters()[i]);
    }
    const double l0 = segments[0];
    const double l1 = segments[1];
    const double h = segments[2] + segments[3];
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

// Eight candidates, in this order: two base directions, each with the wrist
// pitched by theta and by -theta, each with both elbows. A base direction
// outside joint 1's range, a turn outside joint 5's or an elbow the wrist
// point cannot reach drops its candidates before they are solved.
bool OrvaneKinematics6W::solve(const double pose[6], const std::int32_t* currentEncoders,
                               std::int32_t* output) const {
    const double x = pose[0];
    const double y = pose[1];
    const double z = pose[2];
    const double theta = pose[4];
    const double psi = pose[5];
    const std::vector<double>& segments = segmentLengths();
    const std::vector<JointParameters>& p = jointParameters();
    // The straight tool continues the wrist segment up to the tool point.
    const PlanarArm arm(segments[0], segments[1], segments[2] + segments[3]);
    const Point3 tool{x, y, z};

    const double direction = polarAngle(x, y);
    double t = direction;
    if (t > kPi) {
        t -= kPi;
        if (t > kFoldLimit) {
            t -= kPi;
        }
    }

    // Joint 5 for the pitches theta and -theta; straight up or down it
    // depends on the base direction instead.
    const bool vertical = theta == 0 || theta == kPi;
    double turnOfPitch[2] = {0.0, 0.0};
    const Turn pitch = turnOf(theta);
    if (!vertical) {
        const double d = pitch.sin * std::sin(psi);
        const double e = pitch.sin * std::cos(psi);
        const double sinMinusTheta = -pitch.sin;
        turnOfPitch[0] = -std::atan2(d / pitch.sin, e / pitch.sin);
        turnOfPitch[1] = -std::atan2(d / sinMinusTheta, e / sinMinusTheta);
    }
    const Turn pitches[2] = {pitch, {-theta, -pitch.sin, pitch.cos}};

    NearestTargets nearest(p, currentEncoders, kSolvedMotors);
    // Candidate 4 h + 2 k + e: base direction h, pitch k, elbow e. Groups
    // are solved nearest first by the joints known, so that the rest can stop
    // early; their places keep the order for equally near candidates.
    const double bases[2] = {t, t + kPi};
    NearestTargets::Partial baseCandidate[2];
    double basePartial[2];
    nearest.addBaseDirections(bases, baseCandidate, basePartial);
    for (const int h : nearerFirst(basePartial)) {
        if (!nearest.mayBeNearer(basePartial[h], 4 * h)) {
            continue;
        }
        const Turn azimuth = turnOf(bases[h]);
        const double verticalTurn =
            vertical ? verticalToolTurn(azimuth, direction, theta, psi) : 0.0;
        NearestTargets::Partial wrist[2] = {baseCandidate[h], baseCandidate[h]};
        double wristPartial[2];
        for (int k = 0; k < 2; ++k) {
            double m5;
            wristPartial[k] = kNoPartial;
            if (turnJointInRange(vertical ? verticalTurn : turnOfPitch[k], p[4], m5)) {
                nearest.add(wrist[k], 4, m5);
                wristPartial[k] = wrist[k].distance;
            }
        }
        for (const int k : nearerFirst(wristPartial)) {
            const int place = 4 * h + 2 * k;
            if (!nearest.mayBeNearer(wristPartial[k], place)) {
                continue;
            }
            const WristPoint w = armplane::wristPoint(azimuth, pitches[k], tool, arm);
            if (!(w.elbowCosine * w.elbowCosine <= 1)) {
                continue;
            }
            double m[kSolvedMotors];
            armplane::solveElbowPair(azimuth, pitches[k], tool, arm, w, p, m,
                                     [&](const double* angles, int elbow) {
                                         nearest.offer(wrist[k], angles, place + elbow);
                                     });
        }
    }
    if (!nearest.found()) {
        return false;
    }
    std::copy_n(nearest.best(), kSolvedMotors, output);
    output[5] = currentEncoders[5];
    return true;
}

}  // namespace ZVK
