/*
 * Turns pieces with speed limits into a timed motion and tells where it stands at a given time.
 * The constructor works in squared speeds, which change linearly with distance under constant
 * acceleration: a forward pass finds what can be reached from rest, a backward pass what can still
 * be braked, and the lowest of these and the limit is cut into phases. addPhase times them by a
 * running total, so they must be added in order of distance. at looks up a phase and evaluates it.
 */
#include "motion/SpeedProfile.h"

#include <algorithm>
#include <cmath>
#include <stdexcept>

namespace jorvane::motion {

namespace {

bool positiveFinite(double v) { return std::isfinite(v) && v > 0; }

}  // namespace

SpeedProfile::SpeedProfile(const std::vector<Piece>& pieces, double acceleration) {
    if (pieces.empty()) {
        throw std::invalid_argument("SpeedProfile: no piece to move along");
    }
    if (!positiveFinite(acceleration)) {
        throw std::invalid_argument("SpeedProfile: the acceleration must be above 0");
    }
    for (const Piece& p : pieces) {
        if (!positiveFinite(p.length) || !positiveFinite(p.speedLimit)) {
            throw std::invalid_argument("SpeedProfile: a piece's length and speed must be above 0");
        }
    }
    const std::size_t n = pieces.size();
    const double twoA = 2 * acceleration;
    // Squared speeds: the fastest reachable from the start (forward) and the
    // fastest that can still stop at the end (backward), at each piece's ends.
    std::vector<double> forwardIn(n);
    std::vector<double> forwardOut(n);
    double entering = 0.0;
    for (std::size_t k = 0; k < n; ++k) {
        const double limit = pieces[k].speedLimit * pieces[k].speedLimit;
        // A lower limit simply cuts the speed here; braking ahead of it comes from the backward
        // pass.
        forwardIn[k] = std::min(entering, limit);
        forwardOut[k] = std::min(limit, forwardIn[k] + twoA * pieces[k].length);
        entering = forwardOut[k];
    }
    std::vector<double> backwardOut(n);
    double leaving = 0.0;
    for (std::size_t k = n; k-- > 0;) {
        const double limit = pieces[k].speedLimit * pieces[k].speedLimit;
        backwardOut[k] = std::min(leaving, limit);
        leaving = std::min(limit, backwardOut[k] + twoA * pieces[k].length);
    }

    double begin = 0.0;
    for (std::size_t k = 0; k < n; ++k) {
        const double end = begin + pieces[k].length;
        const double limit = pieces[k].speedLimit * pieces[k].speedLimit;
        const double rising = forwardIn[k];     // at begin, rising at 2a per unit
        const double falling = backwardOut[k];  // at end, falling towards it
        // The lowest of the limit and the two ramps, linear between the
        // places where two of them meet.
        auto speedSquared = [&](double s) {
            return std::max(0.0, std::min({limit, rising + twoA * (s - begin),
                                           falling + twoA * (end - s)}));
        };
        // Where the rise meets the limit, where the fall leaves it, and where the ramps cross. A
        // single piece of length 10, limit 2 and acceleration 1 gives 2, 8 and 5: a rise, a
        // plateau in two phases and a fall, lasting 7 in all.
        double cuts[5] = {begin, begin + (limit - rising) / twoA, end - (limit - falling) / twoA,
                          (falling - rising + twoA * (end + begin)) / (2 * twoA), end};
        std::sort(cuts + 1, cuts + 4);
        double from = begin;
        for (double cut : cuts) {
            // Cuts outside the piece or repeated add no phase. With length 2 in that example the
            // ramps cross at 1, below the limit, and no plateau is left.
            if (cut > from && cut <= end) {
                addPhase(from, cut, speedSquared(from), speedSquared(cut));
                from = cut;
            }
        }
        begin = end;
    }
    length_ = begin;
}

void SpeedProfile::addPhase(double from, double to, double speedSquaredFrom,
                            double speedSquaredTo) {
    const double v0 = std::sqrt(speedSquaredFrom);
    const double v1 = std::sqrt(speedSquaredTo);
    // Zero speed at both ends would divide by zero below.
    if (v0 + v1 <= 0) {
        return;
    }
    // Constant acceleration: the mean speed is the mean of the two ends.
    const double duration = 2 * (to - from) / (v0 + v1);
    const double acceleration = duration > 0 ? (v1 - v0) / duration : 0.0;
    phases_.push_back({duration_, duration, from, to, v0, acceleration});
    duration_ += duration;
}

SpeedProfile::State SpeedProfile::at(double t) const {
    // Written as a negation so that a NaN time also gives the start.
    if (!(t > 0) || phases_.empty()) {
        return {0.0, 0.0};
    }
    if (t >= duration_) {
        return {length_, 0.0};
    }
    // The first phase starts at 0 and t is above 0, so there is a phase before next.
    auto next = std::upper_bound(phases_.begin(), phases_.end(), t,
                                 [](double time, const Phase& p) { return time < p.startTime; });
    const Phase& p = *(next - 1);
    const double tau = std::min(t - p.startTime, p.duration);
    const double distance = p.startDistance + p.startSpeed * tau + p.acceleration * tau * tau / 2;
    return {std::min(distance, p.endDistance), p.startSpeed + p.acceleration * tau};
}

}  // namespace jorvane::motion
