#pragma once

// The fastest motion along a length that starts and ends at rest, keeps to a
// speed limit that changes piece by piece, and never speeds up or slows down
// faster than one acceleration: ramps at that acceleration and plateaus, a
// trapezoid on a single piece.

#include <cstddef>
#include <vector>

namespace jorvane::motion {

class SpeedProfile {
public:
    // Consecutive pieces from 0 on, each with its length and its speed limit
    // (both > 0).
    struct Piece {
        double length;
        double speedLimit;
    };

    // Where and how fast at a time from the start.
    struct State {
        double distance;
        double speed;
    };

    // @throw std::invalid_argument for no piece, or a length, limit or
    //        acceleration that is not positive and finite
    SpeedProfile(const std::vector<Piece>& pieces, double acceleration);

    double length() const { return length_; }
    double duration() const { return duration_; }
    // t is clamped to [0, duration()].
    State at(double t) const;

private:
    // Constant acceleration from (distance, speed) over a time.
    struct Phase {
        double startTime;
        double duration;
        double startDistance;
        double endDistance;
        double startSpeed;
        double acceleration;
    };

    void addPhase(double from, double to, double speedSquaredFrom, double speedSquaredTo);

    std::vector<Phase> phases_;
    double length_ = 0.0;
    double duration_ = 0.0;
};

}  // namespace jorvane::motion
