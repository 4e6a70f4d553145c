#pragma once

// The tool's path through Cartesian waypoints: straight lines, the corners
// between them rounded by circular arcs where a blend is asked for, each
// stretch between stops timed by one speed profile.

#include <cstddef>
#include <vector>

#include "jorvane/motion/Pose.h"
#include "motion/SpeedProfile.h"
#include "motion/ToolOrientation.h"

namespace jorvane::motion {

// A straight stretch of a segment between u0 and u1 of its way, or the
// arc of a blended corner.
struct PathPiece {
    double start;            // along the section's profile
    double length;           // along the profile
    double distanceStart;    // of the tool point along the whole path
    double distancePerUnit;  // tool point's distance per unit along the profile
    bool arc;
    // Straight: the segment's ends and the part of it.
    Vector3 from;
    Vector3 to;
    double u0;
    double u1;
    // Arc: centre, radius, the unit vectors to its start and along its
    // start, and the angle it turns.
    Vector3 centre;
    double radius;
    Vector3 radial;
    Vector3 tangent;
    double turn;
    OrientationTrack orientation;
};

class CartesianPath {
public:
    struct Options {
        double speed;         // tool point, length unit per second
        double acceleration;  // length unit per second squared
        double blendRadius;   // corners rounded within this distance; 0: the tool stops there
        double angularSpeed;  // the tool's turn, radians per second
    };

    // Where the path is at a time.
    struct Point {
        Pose pose;        // to solve for
        double distance;  // of the tool point along the path
    };

    // poses[0] is where the path starts. Repeated poses are passed over.
    // @throw std::invalid_argument for a pose or an option that is not finite,
    //        or a speed, acceleration or angular speed not above 0
    CartesianPath(const std::vector<Pose>& poses, OrientationKind kind, const Options& options);

    double duration() const { return duration_; }
    // t is clamped to [0, duration()].
    Point at(double t) const;

private:
    // A stretch between two stops.
    struct Section {
        std::size_t firstPiece;
        std::size_t pieceCount;
        double startTime;
        SpeedProfile profile;
    };

    Point pointOf(const PathPiece& piece, double along) const;

    std::vector<PathPiece> pieces_;
    std::vector<Section> sections_;
    Pose start_;
    double duration_ = 0.0;
};

}  // namespace jorvane::motion
