#pragma once

#include <algorithm>
#include <array>
#include <cstddef>
#include <cstdint>
#include <limits>
#include <vector>

#include "jorvane/kinematics/JointParameters.h"
#include "kinematics/FastConversions.h"
#include "kinematics/JointRangeCheck.h"
#include "kinematics/NearestChoice.h"

namespace ZVK {

// The partial distance of a group of candidates that left a joint's range.
constexpr double kNoPartial = std::numeric_limits<double>::infinity();

// The two groups, the one with the smaller partial distance first.
inline std::array<int, 2> nearerFirst(const double partial[2]) {
    if (partial[1] < partial[0]) {
        return {1, 0};
    }
    return {0, 1};
}

// The admissible candidates of one solve, each with its place in the model's
// order of candidates; keeps the encoder targets of the nearest. A candidate
// is formed motor by motor as the solve finds its joints (joint 1 with the
// base direction, the wrist's joints with the wrist, joints 2 to 4 with the
// elbow), so that a group that cannot be nearer stops early. The squared
// differences are whole numbers, summed exactly in any order. Fixed size: no
// allocation.
class NearestTargets {
public:
    static constexpr std::size_t kMaxMotors = 6;

    // The targets of the motors known so far, and the sum of their squared
    // differences from the present positions.
    struct Partial {
        std::int32_t targets[kMaxMotors] = {};
        double distance = 0.0;
    };

    // solvedMotors: the targets a candidate decides (and the motors compared).
    NearestTargets(const std::vector<JointParameters>& joints, const std::int32_t* present,
                   std::size_t solvedMotors)
        : joints_(joints), choice_(present), solved_(solvedMotors) {}

    // Adds motor k at this motor angle.
    void add(Partial& candidate, std::size_t k, double angle) const {
        candidate.targets[k] = encoderOfAngle(angle, joints_[k]);
        candidate.distance += choice_.squaredDifference(candidate.targets[k], k);
    }

    // Starts a group of candidates for each base direction whose joint 1 is
    // in range; a group out of range gets the partial distance kNoPartial.
    void addBaseDirections(const double bases[2], Partial candidates[2], double partial[2]) const {
        for (int h = 0; h < 2; ++h) {
            double m1 = bases[h];
            partial[h] = kNoPartial;
            if (baseJointInRange(m1, joints_[0])) {
                add(candidates[h], 0, m1);
                partial[h] = candidates[h].distance;
            }
        }
    }

    // False when no candidate from place `first` on at this partial distance
    // can be the nearest: its solving can stop.
    bool mayBeNearer(double partial, int first) const {
        return choice_.mayBeNearer(partial, first);
    }

    // Completes the candidate with motors 1 to 3 at motorAngles[1..3] and
    // offers it; converts no further once it cannot be the nearest.
    void offer(Partial candidate, const double motorAngles[], int place) {
        for (std::size_t k = 1; k <= 3; ++k) {
            add(candidate, k, motorAngles[k]);
            if (!mayBeNearer(candidate.distance, place)) {
                return;
            }
        }
        choice_.take(candidate.distance, place);
        std::copy_n(candidate.targets, solved_, best_);
        found_ = true;
    }

    bool found() const { return found_; }
    // The nearest candidate's targets, solvedMotors of them.
    const std::int32_t* best() const { return best_; }

private:
    const std::vector<JointParameters>& joints_;
    NearestChoice choice_;
    std::size_t solved_;
    std::int32_t best_[kMaxMotors] = {};
    bool found_ = false;
};

}  // namespace ZVK
