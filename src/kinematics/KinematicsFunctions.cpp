#include "jorvane/kinematics/KinematicsFunctions.h"

#include <algorithm>
#include <cmath>
#include <cstddef>

#include "jorvane/kinematics/JointParameters.h"
#include "jorvane/kinematics/NoSolutionException.h"

namespace ZVK {

namespace {

// Far more than the rounding of any chain of a few operations near 1, far
// less than any geometric difference that matters.
constexpr double kUnitRoundingSlop = 1e-9;
constexpr double kNoCandidateDistance = 1000000.0;

}  // namespace

double normalizeAngle(double v) { return v - kTwoPi * std::floor(v / kTwoPi); }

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

double clampUnitRounding(double v) {
    if (v > 1.0 && v <= 1.0 + kUnitRoundingSlop) {
        return 1.0;
    }
    if (v < -1.0 && v >= -1.0 - kUnitRoundingSlop) {
        return -1.0;
    }
    return v;
}

double angleFromCosSin(double c, double s, double tolerance) {
    c = clampUnitRounding(c);
    s = clampUnitRounding(s);
    if (!(std::fabs(c) <= 1.0) || !(std::fabs(s) <= 1.0)) {
        return 0.0;
    }
    const double fromCos[2] = {std::acos(c), -std::acos(c)};
    const double fromSin[2] = {std::asin(s), kPi - std::asin(s)};
    for (double candidate : fromCos) {
        for (double other : fromSin) {
            if (std::fabs(normalizeAngle(candidate) - normalizeAngle(other)) < tolerance) {
                return candidate;
            }
        }
    }
    return 0.0;
}

std::vector<std::int32_t> nearestCandidate(const std::vector<std::vector<std::int32_t>>& candidates,
                                           const std::vector<std::int32_t>& currentEncoders) {
    double best = kNoCandidateDistance;
    const std::vector<std::int32_t>* winner = nullptr;
    for (const auto& candidate : candidates) {
        const std::size_t n = std::min(candidate.size(), currentEncoders.size());
        double sum = 0.0;
        for (std::size_t k = 0; k < n; ++k) {
            // In 64 bits: two int32 counts can differ by more than int32 holds.
            const double d = static_cast<double>(static_cast<std::int64_t>(candidate[k]) -
                                                 currentEncoders[k]);
            sum += d * d;
        }
        const double distance = std::sqrt(sum);
        if (distance < best) {
            best = distance;
            winner = &candidate;
        }
    }
    if (winner == nullptr) {
        throw NoSolutionException();
    }
    return *winner;
}

}  // namespace ZVK
