#pragma once

#include <cstddef>
#include <cstdint>
#include <limits>

namespace ZVK {

// Which candidate is nearest to the present positions: the Euclidean
// distance over the motors compared, each difference taken in integers; of
// equally near candidates the one first in the candidates' order wins, and
// none counts that is not nearer than 1,000,000 counts. Candidates may be
// offered in any order, each with its place in the candidates' order; the
// caller keeps the candidate itself.
//
// Squares are compared instead of their roots: below 1e12 the sums are
// integers held exactly, in any order of summing, and their roots keep their
// order and their place against the limit.
class NearestChoice {
public:
    explicit NearestChoice(const std::int32_t* present) : present_(present) {}

    // The squared difference of a value for motor k from its present position.
    double squaredDifference(std::int32_t value, std::size_t k) const {
        // In 64 bits: two int32 counts can differ by more than int32 holds.
        const double d = static_cast<double>(static_cast<std::int64_t>(value) - present_[k]);
        return d * d;
    }

    // False when no candidate at or after place `first` of the order whose
    // squared differences on some motors sum to partialSquared can be the
    // nearest, whatever its other values.
    bool mayBeNearer(double partialSquared, int first) const {
        return partialSquared < bestSquared_ ||
               (partialSquared == bestSquared_ && first < bestPlace_);
    }

    // True when the candidate at place `place` is the nearest so far.
    // value(k) gives its value for motor k; no more values are asked for once
    // it cannot be.
    template <class Value>
    bool nearer(Value value, std::size_t compared, int place) {
        double sum = 0.0;
        for (std::size_t k = 0; k < compared; ++k) {
            sum += squaredDifference(value(k), k);
            // A partial sum only grows.
            if (!mayBeNearer(sum, place)) {
                return false;
            }
        }
        take(sum, place);
        return true;
    }

    // Takes the candidate at place `place` whose squared differences sum to
    // squared as the nearest; mayBeNearer(squared, place) must hold.
    void take(double squared, int place) {
        bestSquared_ = squared;
        bestPlace_ = place;
    }

    bool nearer(const std::int32_t* candidate, std::size_t compared, int place) {
        return nearer([candidate](std::size_t k) { return candidate[k]; }, compared, place);
    }

private:
    static constexpr double kNoCandidateSquared = 1e12;  // 1,000,000 counts

    const std::int32_t* present_;
    double bestSquared_ = kNoCandidateSquared;
    // A candidate at the limit never counts, whatever its place.
    int bestPlace_ = std::numeric_limits<int>::min();
};

}  // namespace ZVK
