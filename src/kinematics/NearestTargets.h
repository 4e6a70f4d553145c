#pragma once

#include <algorithm>
#include <array>
#include <cstddef>
#include <cstdint>
#include <initializer_list>
#include <limits>
#include <vector>

#include "jorvane/kinematics/JointParameters.h"
#include "kinematics/FastConversions.h"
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

// The admissible candidates of one solve, as motor angles, each with its
// place in the model's order of candidates; keeps the encoder targets of the
// nearest. Fixed size: no allocation.
class NearestTargets {
public:
    static constexpr std::size_t kMaxMotors = 6;

    // solvedMotors: the targets a candidate decides (and the motors compared).
    NearestTargets(const std::vector<JointParameters>& joints, const std::int32_t* present,
                   std::size_t solvedMotors)
        : joints_(joints), choice_(present), solved_(solvedMotors) {}

    void offer(const double motorAngles[], int place) {
        // Converted as the distance needs them: a candidate that cannot win
        // is not converted further.
        std::int32_t targets[kMaxMotors];
        auto target = [&](std::size_t k) {
            return targets[k] = encoder(motorAngles, k);
        };
        if (choice_.nearer(target, solved_, place)) {
            std::copy_n(targets, solved_, best_);
            found_ = true;
        }
    }

    // The sum of squared differences of these motor angles on the given
    // motors: a lower bound of the candidates' distance, exact.
    double partialDistance(const double motorAngles[], std::initializer_list<std::size_t> motors) const {
        double partial = 0.0;
        for (std::size_t k : motors) {
            partial += choice_.squaredDifference(encoder(motorAngles, k), k);
        }
        return partial;
    }

    // False when no candidate from place `first` on with this partial
    // distance can be the nearest: its solving can stop.
    bool mayBeNearer(double partial, int first) const { return choice_.mayBeNearer(partial, first); }

    bool found() const { return found_; }
    // The nearest candidate's targets, solvedMotors of them.
    const std::int32_t* best() const { return best_; }

private:
    std::int32_t encoder(const double motorAngles[], std::size_t k) const {
        return encoderOfAngle(motorAngles[k], joints_[k]);
    }

    const std::vector<JointParameters>& joints_;
    NearestChoice choice_;
    std::size_t solved_;
    std::int32_t best_[kMaxMotors] = {};
    bool found_ = false;
};

}  // namespace ZVK
