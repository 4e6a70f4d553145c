#include "motion/CartesianPath.h"

#include <algorithm>
#include <cmath>
#include <stdexcept>

#include "jorvane/kinematics/JointParameters.h"

namespace jorvane::motion {

namespace {

// Nearer than this (length unit, or radians) two waypoints count as one.
constexpr double kSameWaypoint = 1e-9;
// Lines turning by less than this (radians) meet as one: no arc, no stop.
constexpr double kStraightOn = 1e-9;
// Lines turning by more than pi less this go back the way they came: the tool
// stops there, whatever the blend.
constexpr double kTurningBack = 1e-6;

Vector3 minus(const Vector3& a, const Vector3& b) { return {a.x - b.x, a.y - b.y, a.z - b.z}; }
Vector3 plus(const Vector3& a, const Vector3& b) { return {a.x + b.x, a.y + b.y, a.z + b.z}; }
Vector3 times(double k, const Vector3& a) { return {k * a.x, k * a.y, k * a.z}; }
double dot(const Vector3& a, const Vector3& b) { return a.x * b.x + a.y * b.y + a.z * b.z; }
double norm(const Vector3& a) { return std::sqrt(dot(a, a)); }

bool finite(const Pose& p) {
    for (double v : p.values()) {
        if (!std::isfinite(v)) {
            return false;
        }
    }
    return true;
}

bool positiveFinite(double v) { return std::isfinite(v) && v > 0; }

struct Segment {
    Vector3 from;
    Vector3 to;
    double length;      // of the tool point's way
    double span;        // along the profile: the length, or longer where the turn takes longer
    Vector3 direction;  // unit, or 0 for a turn on the spot
    OrientationTrack orientation;
};

// How the path goes on at the corner between two segments, and how far from
// the corner an arc leaves the lines.
enum class Corner { kStop, kStraightOn, kArc };
struct CornerPlan {
    Corner corner;
    double blend;
};

double turnBetween(const Vector3& a, const Vector3& b) {
    return std::acos(std::clamp(dot(a, b), -1.0, 1.0));
}

// One segment from each pose to the next, repeated poses passed over.
std::vector<Segment> segmentsThrough(const std::vector<Pose>& poses, OrientationKind kind,
                                     double spanPerRadian) {
    std::vector<Segment> segments;
    Pose from = poses.front();
    for (std::size_t i = 1; i < poses.size(); ++i) {
        Segment s;
        s.from = from.position();
        s.to = poses[i].position();
        s.length = norm(minus(s.to, s.from));
        s.orientation = OrientationTrack(kind, from, poses[i]);
        s.span = std::max(s.length, s.orientation.angle() * spanPerRadian);
        if (s.span < kSameWaypoint) {
            continue;
        }
        s.direction = s.length > 0 ? times(1 / s.length, minus(s.to, s.from)) : Vector3{};
        segments.push_back(s);
        from = poses[i];
    }
    return segments;
}

// Rounded only where the tool point's way sets the pace on both sides.
CornerPlan cornerBetween(const Segment& a, const Segment& b, double blendRadius) {
    if (a.span != a.length || b.span != b.length) {
        return {Corner::kStop, 0.0};
    }
    const double turn = turnBetween(a.direction, b.direction);
    if (turn < kStraightOn) {
        return {Corner::kStraightOn, 0.0};
    }
    if (blendRadius > 0 && turn < ZVK::kPi - kTurningBack) {
        return {Corner::kArc, std::min({blendRadius, a.length / 2, b.length / 2})};
    }
    return {Corner::kStop, 0.0};
}

// The arc that leaves segment a `blend` before its end and joins b as far
// after its start.
PathPiece arcBetween(const Segment& a, const Segment& b, double blend, OrientationKind kind) {
    const double turn = turnBetween(a.direction, b.direction);
    const Vector3 entry = minus(a.to, times(blend, a.direction));
    const Vector3 exit = plus(a.to, times(blend, b.direction));
    PathPiece arc{};
    arc.arc = true;
    arc.radius = blend / std::tan(turn / 2);
    arc.turn = turn;
    arc.tangent = a.direction;
    // The centre lies square to the entry's direction, towards the exit.
    const Vector3 inward = minus(b.direction, times(dot(b.direction, a.direction), a.direction));
    arc.radial = times(-1 / norm(inward), inward);
    arc.centre = minus(entry, times(arc.radius, arc.radial));
    arc.length = arc.radius * turn;
    arc.distancePerUnit = 1.0;
    arc.orientation = OrientationTrack(kind, a.orientation.at(1 - blend / a.length, entry),
                                       b.orientation.at(blend / b.length, exit));
    return arc;
}

}  // namespace

CartesianPath::CartesianPath(const std::vector<Pose>& poses, OrientationKind kind,
                             const Options& options) {
    if (poses.empty()) {
        throw std::invalid_argument("CartesianPath: no start pose");
    }
    for (const Pose& p : poses) {
        if (!finite(p)) {
            throw std::invalid_argument("CartesianPath: a pose is not finite");
        }
    }
    if (!positiveFinite(options.speed) || !positiveFinite(options.acceleration) ||
        !positiveFinite(options.angularSpeed)) {
        throw std::invalid_argument(
            "CartesianPath: speed, acceleration and angular speed must be above 0");
    }
    if (!(std::isfinite(options.blendRadius) && options.blendRadius >= 0)) {
        throw std::invalid_argument("CartesianPath: the blend radius must be 0 or above");
    }
    start_ = poses.front();

    // A turn of the tool at its angular speed takes as long as this much of
    // the line at the tool's speed.
    const std::vector<Segment> segments =
        segmentsThrough(poses, kind, options.speed / options.angularSpeed);
    // Corner k lies between segments k and k + 1.
    std::vector<CornerPlan> corners;
    for (std::size_t k = 0; k + 1 < segments.size(); ++k) {
        corners.push_back(cornerBetween(segments[k], segments[k + 1], options.blendRadius));
    }

    double distance = 0;
    std::vector<SpeedProfile::Piece> profilePieces;
    std::size_t sectionStart = 0;
    double along = 0;  // within the section
    auto addPiece = [&](PathPiece piece, double speedLimit) {
        piece.start = along;
        piece.distanceStart = distance;
        along += piece.length;
        distance += piece.length * piece.distancePerUnit;
        pieces_.push_back(piece);
        profilePieces.push_back({piece.length, speedLimit});
    };
    auto closeSection = [&]() {
        Section section{sectionStart, pieces_.size() - sectionStart, duration_,
                        SpeedProfile(profilePieces, options.acceleration)};
        duration_ += section.profile.duration();
        sections_.push_back(std::move(section));
        profilePieces.clear();
        sectionStart = pieces_.size();
        along = 0;
    };
    auto blendAt = [&](std::size_t k) {
        return k < corners.size() && corners[k].corner == Corner::kArc ? corners[k].blend : 0.0;
    };

    for (std::size_t k = 0; k < segments.size(); ++k) {
        const Segment& s = segments[k];
        const double before = k > 0 ? blendAt(k - 1) : 0.0;
        const double after = blendAt(k);
        const double u0 = s.length > 0 ? before / s.length : 0.0;
        const double u1 = s.length > 0 ? 1 - after / s.length : 1.0;
        if (u1 > u0) {
            PathPiece line{};
            line.length = (u1 - u0) * s.span;
            line.distancePerUnit = s.length / s.span;
            line.from = s.from;
            line.to = s.to;
            line.u0 = u0;
            line.u1 = u1;
            line.orientation = s.orientation;
            addPiece(line, options.speed);
        }
        if (after > 0) {
            const PathPiece arc = arcBetween(s, segments[k + 1], after, kind);
            addPiece(arc, std::min(options.speed, std::sqrt(options.acceleration * arc.radius)));
        }
        if (k >= corners.size() || corners[k].corner == Corner::kStop) {
            closeSection();
        }
    }
}

CartesianPath::Point CartesianPath::pointOf(const PathPiece& piece, double along) const {
    const double inPiece = std::clamp(along - piece.start, 0.0, piece.length);
    const double distance = piece.distanceStart + inPiece * piece.distancePerUnit;
    if (piece.arc) {
        const double angle = inPiece / piece.radius;
        const Vector3 p =
            plus(piece.centre, times(piece.radius, plus(times(std::cos(angle), piece.radial),
                                                        times(std::sin(angle), piece.tangent))));
        return {piece.orientation.at(angle / piece.turn, p), distance};
    }
    const double u = piece.u0 + (piece.u1 - piece.u0) * (inPiece / piece.length);
    const Vector3 p = plus(piece.from, times(u, minus(piece.to, piece.from)));
    return {piece.orientation.at(u, p), distance};
}

CartesianPath::Point CartesianPath::at(double t) const {
    if (sections_.empty()) {
        return {start_, 0.0};
    }
    auto next = std::upper_bound(sections_.begin(), sections_.end(), t,
                                 [](double time, const Section& s) { return time < s.startTime; });
    const Section& section = next == sections_.begin() ? sections_.front() : *(next - 1);
    const double along = section.profile.at(t - section.startTime).distance;
    const auto first = pieces_.begin() + static_cast<std::ptrdiff_t>(section.firstPiece);
    const auto last = first + static_cast<std::ptrdiff_t>(section.pieceCount);
    auto piece = std::upper_bound(first, last, along,
                                  [](double a, const PathPiece& p) { return a < p.start; });
    return pointOf(*(piece == first ? first : piece - 1), along);
}

}  // namespace jorvane::motion
