/*
 * Angle helpers and a nearest-candidate search over encoder vectors. angleFromCosSin recovers a
 * signed angle using the shared rounding and normalizing conversions, while nearestCandidate
 * leaves distances and ties to NearestChoice.
 */
#include "jorvane/kinematics/KinematicsFunctions.h"

#include <algorithm>
#include <cmath>
#include <cstddef>

#include "jorvane/kinematics/JointParameters.h"
#include "jorvane/kinematics/NoSolutionException.h"
#include "kinematics/FastConversions.h"
#include "kinematics/NearestChoice.h"

namespace ZVK {

double normalizeAngle(double v) { return normalizedAngle(v); }

// atan covers only the right half-plane, so x < 0 adds pi: (-1, -1) gives pi/4 + pi = 5 pi/4. The
// origin yields pi/2.
double polarAngle(double x, double y) {
    if (x > 0) {
        const double a = std::atan(y / x);
        return y < 0 ? a + kTwoPi : a;
    }
    if (x < 0) {
        return std::atan(y / x) + kPi;
    }
    return y >= 0 ? kPi / 2 : 3 * kPi / 2;
}

double clampUnitRounding(double v) { return unitRounded(v); }

// acos leaves the sign open, so the candidate that agrees with an asin angle wins: c = 0, s = -1
// gives -pi/2. NaN, values beyond [-1, 1] and disagreeing pairs give 0.
double angleFromCosSin(double c, double s, double tolerance) {
    c = unitRounded(c);
    s = unitRounded(s);
    if (!(std::fabs(c) <= 1.0) || !(std::fabs(s) <= 1.0)) {
        return 0.0;
    }
    const double fromCosine = std::acos(c);
    const double fromSine = std::asin(s);
    const double fromCos[2] = {fromCosine, -fromCosine};
    const double fromSinNormalized[2] = {normalizedAngle(fromSine),
                                         normalizedAngle(kPi - fromSine)};
    for (double candidate : fromCos) {
        const double normalized = normalizedAngle(candidate);
        for (double other : fromSinNormalized) {
            if (std::fabs(normalized - other) < tolerance) {
                return candidate;
            }
        }
    }
    return 0.0;
}

std::vector<std::int32_t> nearestCandidate(const std::vector<std::vector<std::int32_t>>& candidates,
                                           const std::vector<std::int32_t>& currentEncoders) {
    NearestChoice choice(currentEncoders.data());
    const std::vector<std::int32_t>* winner = nullptr;
    int place = 0;
    for (const auto& candidate : candidates) {
        // Only motors present in both vectors are compared; the winner is still returned whole.
        if (choice.nearer(candidate.data(), std::min(candidate.size(), currentEncoders.size()),
                          place++)) {
            winner = &candidate;
        }
    }
    if (winner == nullptr) {
        throw NoSolutionException();
    }
    return *winner;
}

}  // namespace ZVK
