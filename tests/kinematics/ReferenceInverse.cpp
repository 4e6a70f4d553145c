// The reference: the library's six-motor inverse kinematics as it stood
// before the solves were rewritten for speed (with the range shifts that let
// every in-range position be found, and the right-angled wrist's exact root
// taken where both pass its offset test), its shared functions copied with it
// so that it does not move with the library.

#include "kinematics/ReferenceInverse.h"

#include <algorithm>
#include <array>
#include <cmath>
#include <cstddef>
#include <cstdint>
#include <limits>
#include <stdexcept>
#include <vector>

namespace refik {

namespace {

using ZVK::JointParameters;
using ZVK::kPi;
using ZVK::kTwoPi;

struct NoSolution {};

constexpr double kUnitRoundingSlop = 1e-9;
constexpr double kNoCandidateDistance = 1000000.0;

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
            const double d =
                static_cast<double>(static_cast<std::int64_t>(candidate[k]) - currentEncoders[k]);
            sum += d * d;
        }
        const double distance = std::sqrt(sum);
        if (distance < best) {
            best = distance;
            winner = &candidate;
        }
    }
    if (winner == nullptr) {
        throw NoSolution();
    }
    return *winner;
}

std::int32_t encoderOfAngle(double angle, const JointParameters& p) {
    const double v = (p.angleOffset - angle) * p.encodersPerCycle * p.rotationDirection / kTwoPi +
                     p.encoderOffset;
    if (!std::isfinite(v)) {
        throw std::domain_error("angleToEncoder: angle gives no finite encoder position");
    }
    const double rounded = v >= 0 ? std::floor(v + 0.5) : std::ceil(v - 0.5);
    constexpr double kMin = std::numeric_limits<std::int32_t>::min();
    constexpr double kMax = std::numeric_limits<std::int32_t>::max();
    if (rounded <= kMin) {
        return std::numeric_limits<std::int32_t>::min();
    }
    if (rounded >= kMax) {
        return std::numeric_limits<std::int32_t>::max();
    }
    return static_cast<std::int32_t>(rounded);
}

struct JointAngleSet {
    double angle1 = 0.0;
    double angle2 = 0.0;
    double angle3 = 0.0;
    double angle4 = 0.0;
    double angle5 = 0.0;
    double wristPitch = 0.0;
    double wristRadial = 0.0;
    double wristHeight = 0.0;
    double elbowCosine = 0.0;
};

struct JointAngleSet6 {
    double angle1 = 0.0;
    double angle2 = 0.0;
    double angle3 = 0.0;
    double angle4 = 0.0;
    double angle5 = 0.0;
    double angle6 = 0.0;
    double wristPitch = 0.0;
    double wristRadial = 0.0;
    double wristHeight = 0.0;
    double elbowCosine = 0.0;
};
struct Point3 {
    double x;
    double y;
    double z;
};

// Shoulder to elbow, elbow to wrist, and the wrist segment up to the point
// the arm is solved for.
struct PlanarArm {
    double l0;
    double l1;
    double l2;
};

namespace armplane {

constexpr double kPositionTolerance = 0.001;  // squared distance

// p: the point at the end of the wrist segment.
template <class Record>
void setWristPoint(Record& s, const Point3& p, const PlanarArm& arm) {
    s.wristRadial =
        std::cos(s.angle1) * p.x + std::sin(s.angle1) * p.y - arm.l2 * std::sin(s.wristPitch);
    s.wristHeight = p.z - arm.l2 * std::cos(s.wristPitch);
    s.elbowCosine =
        clampUnitRounding(-(s.wristRadial * s.wristRadial + s.wristHeight * s.wristHeight -
                            arm.l0 * arm.l0 - arm.l1 * arm.l1) /
                          (2 * arm.l0 * arm.l1));
}

template <class Record>
void bend(Record& s, const Point3& p, const PlanarArm& arm) {
    const double b = s.wristRadial == 0 ? kPi / 2 : std::atan(s.wristHeight / s.wristRadial);
    const double c = std::cos(s.angle3) * arm.l1 + arm.l0;
    const double g = c == 0 ? kPi / 2 : std::atan(std::sin(s.angle3) * arm.l1 / c);
    s.angle2 = -kPi / 2 - (g + b);
    s.angle4 = s.wristPitch - s.angle2 - s.angle3;

    const double reach = arm.l0 * std::sin(s.angle2) + arm.l1 * std::sin(s.angle2 + s.angle3) +
                         arm.l2 * std::sin(s.wristPitch);
    const double dx = p.x - std::cos(s.angle1) * reach;
    const double dy = p.y - std::sin(s.angle1) * reach;
    const double dz = p.z - (arm.l0 * std::cos(s.angle2) + arm.l1 * std::cos(s.angle2 + s.angle3) +
                             arm.l2 * std::cos(s.wristPitch));
    if (!(dx * dx + dy * dy + dz * dz < kPositionTolerance)) {
        // atan chose the other branch: the arm points the other way.
        s.angle2 += kPi;
        s.angle4 = s.wristPitch - s.angle2 - s.angle3;
    }
}

// Elbow down for the record and up for its copy, each followed by its bend
// and the caller's step after the bend.
template <class Record, class AfterBend>
void solveElbowPair(Record& s, Record& partner, const Point3& p, const PlanarArm& arm,
                    AfterBend& afterBend) {
    partner = s;
    s.angle3 = std::acos(s.elbowCosine) - kPi;
    bend(s, p, arm);
    afterBend(s);
    partner.angle3 = kPi - std::acos(partner.elbowCosine);
    bend(partner, p, arm);
    afterBend(partner);
}

}  // namespace armplane

// Slack below joint 1's and above joint 2's start of range.
constexpr double kRangeStartSlack = 0.0087;

template <class Record>
bool anglesAreFinite(const Record& s) {
    return std::isfinite(s.angle1) && std::isfinite(s.angle2) && std::isfinite(s.angle3) &&
           std::isfinite(s.angle4) && std::isfinite(s.angle5);
}

// A computed angle may lie this far past pi by rounding alone.
constexpr double kAngleRoundingSlop = 1e-9;

inline bool withinRange(double angle, const JointParameters& p) {
    return !(p.angleOffset > angle || p.angleEnd < angle);
}

// Joint 2's range runs down from angleOffset to angleEnd.
inline bool shoulderWithinRange(double angle, const JointParameters& p) {
    return !(angle - kRangeStartSlack > p.angleOffset || p.angleEnd > angle);
}

// The trigonometry gives an angle of one turn, and a joint whose range
// starts below 0 or ends beyond 2 pi may need it a turn away. Only an angle
// that fails is moved, so one that passes as it is stays as it is.
inline void shiftIntoRange(double& angle, const JointParameters& p) {
    if (withinRange(angle, p)) {
        return;
    }
    if (withinRange(angle + kTwoPi, p)) {
        angle += kTwoPi;
    } else if (withinRange(angle - kTwoPi, p)) {
        angle -= kTwoPi;
    }
}

// Joint 2 is taken into (-pi, pi]; pi plus a rounding step is pi (the upper
// segment level), not -pi, unless -pi is what the range holds.
inline double shoulderAngle(double normalized, const JointParameters& p) {
    if (!(normalized > kPi)) {
        return normalized;
    }
    const double wrapped = normalized - kTwoPi;
    if (normalized <= kPi + kAngleRoundingSlop && !shoulderWithinRange(wrapped, p)) {
        return kPi;
    }
    return wrapped;
}

// Turns the geometric angles 2 to 5 of a candidate into motor angles and
// checks joints 1 to 5 against their ranges. A candidate whose angles have no
// real value (an arc cosine or square root out of its domain) fails.
template <class Record>
bool convertAndCheckRanges(Record& s, const std::vector<JointParameters>& p) {
    if (!anglesAreFinite(s)) {
        return false;
    }
    s.angle2 = shoulderAngle(normalizeAngle(s.angle2 + kPi / 2), p[1]);
    s.angle3 = normalizeAngle(s.angle3 + kPi);
    s.angle4 = normalizeAngle(kPi - s.angle4);
    s.angle5 = normalizeAngle(s.angle5);
    if (p[0].angleEnd < s.angle1) {
        s.angle1 -= kTwoPi;
    }
    if (p[4].angleOffset > s.angle5) {
        s.angle5 += kTwoPi;
    }
    shiftIntoRange(s.angle3, p[2]);
    shiftIntoRange(s.angle4, p[3]);
    shiftIntoRange(s.angle5, p[4]);

    if (s.angle1 + kRangeStartSlack < p[0].angleOffset || p[0].angleEnd < s.angle1) {
        return false;
    }
    return shoulderWithinRange(s.angle2, p[1]) && withinRange(s.angle3, p[2]) &&
           withinRange(s.angle4, p[3]) && withinRange(s.angle5, p[4]);
}

template <class Record>
std::vector<std::int32_t> encoderTargets(const Record& s, const std::vector<JointParameters>& p) {
    return {encoderOfAngle(s.angle1, p[0]), encoderOfAngle(s.angle2, p[1]),
            encoderOfAngle(s.angle3, p[2]), encoderOfAngle(s.angle4, p[3]),
            encoderOfAngle(s.angle5, p[4])};
}

struct RightAngleGeometry {
    double l0;  // shoulder to elbow
    double l1;  // elbow to wrist
    double l2;  // wrist to flange, along the wrist segment
    double l3;  // flange to tool point, at a right angle to the wrist segment
};

inline RightAngleGeometry rightAngleGeometry(const std::vector<double>& segmentLengths) {
    return {segmentLengths[0], segmentLengths[1], segmentLengths[2], segmentLengths[3]};
}

// Unit direction of the last segment for azimuth a, wrist inclination w and
// turn t about the wrist segment.
inline Point3 lastSegmentDirection(double a, double w, double t) {
    return {-std::cos(a) * std::cos(w) * std::cos(t) - std::sin(a) * std::sin(t),
            std::cos(a) * std::sin(t) - std::sin(a) * std::cos(w) * std::cos(t),
            std::sin(w) * std::cos(t)};
}

// v: the last segment as the target's phi and theta ask for it; f: the
// flange point where it starts.
struct ToolOffset {
    Point3 v;
    Point3 f;
};

inline ToolOffset toolOffset(double x, double y, double z, double phi, double theta, double l3) {
    const Point3 v{l3 * std::sin(phi) * std::sin(theta), -l3 * std::cos(phi) * std::sin(theta),
                   l3 * std::cos(theta)};
    return {v, {x - v.x, y - v.y, z - v.z}};
}

namespace rightangle {

constexpr double kOffsetTolerance = 0.001;  // squared distance
// v is exactly l3 long, so l3^2 - v_x^2 - v_z^2 = v_y^2 >= 0; a negative value
// of this relative size is rounding.
constexpr double kSquareRoundingSlop = 1e-9;

inline double offsetError(const Point3& v, double l3, double a1, double w, double t) {
    const Point3 d = lastSegmentDirection(a1, w, t);
    const double dx = v.x - l3 * d.x;
    const double dy = v.y - l3 * d.y;
    const double dz = v.z - l3 * d.z;
    return dx * dx + dy * dy + dz * dz;
}

inline bool offsetTestPasses(const Point3& v, double l3, double a1, double w, double t) {
    return offsetError(v, l3, a1, w, t) < kOffsetTolerance;
}

// Below this squared distance a wrist solution is exact up to rounding;
// above it, a first root that passes may be the quadratic's spurious one,
// and both roots are compared.
constexpr double kExactOffset = 1e-9;

inline double pitchFromRoot(double root) { return root == 0 ? -kPi / 2 : -std::atan(1 / root); }

inline double turnFromPitch(double vz, double pitch, double l3) {
    return std::acos(clampUnitRounding(vz / (std::sin(pitch) * l3)));
}

// Sets wristPitch and angle5 for the record's angle1.
template <class Record>
void solveWrist(Record& s, const Point3& v, double l3) {
    const double a1 = s.angle1;
    double inner = -(v.x * v.x - l3 * l3 + v.z * v.z);
    if (inner < 0 && inner >= -kSquareRoundingSlop * l3 * l3) {
        inner = 0;
    }
    const double k = std::sqrt(inner * v.z * v.z * std::sin(a1) * std::sin(a1));

    if (v.z == 0) {
        s.wristPitch = 0;
        s.angle5 = a1 - polarAngle(-v.x, -v.y);
        if (offsetTestPasses(v, l3, a1, s.wristPitch, s.angle5)) {
            return;
        }
        s.angle5 = -s.angle5;
        if (offsetTestPasses(v, l3, a1, s.wristPitch, s.angle5)) {
            return;
        }
        s.wristPitch = -kPi;
        s.angle5 = polarAngle(v.x, v.y) - a1;
        if (!offsetTestPasses(v, l3, a1, s.wristPitch, s.angle5)) {
            s.angle5 = -s.angle5;
        }
        return;
    }

    const double roots[2] = {(std::cos(a1) * v.x * v.z - k) / (v.z * v.z),
                             (std::cos(a1) * v.x * v.z + k) / (v.z * v.z)};
    // Both roots, each with its turn and the turn negated, in this order.
    double pitches[4];
    double turns[4];
    for (int r = 0; r < 2; ++r) {
        pitches[2 * r] = pitches[2 * r + 1] = pitchFromRoot(roots[r]);
        turns[2 * r] = turnFromPitch(v.z, pitches[2 * r], l3);
        turns[2 * r + 1] = -turns[2 * r];
    }
    double errors[4];
    for (int i = 0; i < 4; ++i) {
        errors[i] = offsetError(v, l3, a1, pitches[i], turns[i]);
    }
    int chosen;
    if (errors[0] < kOffsetTolerance || errors[1] < kOffsetTolerance) {
        // The first root passes; if not exactly, the nearest of all four.
        chosen = errors[0] < kOffsetTolerance ? 0 : 1;
        if (!(errors[chosen] < kExactOffset)) {
            for (int i = 0; i < 4; ++i) {
                if (errors[i] < errors[chosen]) {
                    chosen = i;
                }
            }
        }
    } else {
        // The second root stands, its turn negated unless it passes as it is.
        chosen = errors[2] < kOffsetTolerance ? 2 : 3;
    }
    s.wristPitch = pitches[chosen];
    s.angle5 = turns[chosen];
}

}  // namespace rightangle

// The eight candidate records: two base directions, each with its wrist
// solution and the flipped wrist, each with both elbow configurations.
template <class Record, class AfterBend>
std::array<Record, 8> rightAngleCandidates(const ToolOffset& offset, const RightAngleGeometry& g,
                                           const JointParameters& p1, AfterBend afterBend) {
    const PlanarArm plane{g.l0, g.l1, g.l2};
    std::array<Record, 8> s{};
    s[0].angle1 = polarAngle(offset.f.x, offset.f.y);
    s[4].angle1 = s[0].angle1 + kPi;
    for (std::size_t i : {0u, 4u}) {
        if (p1.angleEnd < s[i].angle1) {
            s[i].angle1 -= kTwoPi;
        }
        if (p1.angleOffset > s[i].angle1) {
            s[i].angle1 += kTwoPi;
        }
    }
    for (std::size_t i : {0u, 4u}) {
        Record& base = s[i];
        rightangle::solveWrist(base, offset.v, g.l3);
        armplane::setWristPoint(base, offset.f, plane);
        armplane::solveElbowPair(base, s[i + 1], offset.f, plane, afterBend);

        Record& flipped = s[i + 2];
        flipped.angle1 = base.angle1;
        flipped.wristPitch = base.wristPitch - kPi;
        flipped.angle5 = kPi - base.angle5;
        armplane::setWristPoint(flipped, offset.f, plane);
        armplane::solveElbowPair(flipped, s[i + 3], offset.f, plane, afterBend);
    }
    return s;
}

constexpr double kNear = 0.001;
// 3 pi/2 as the wrist pitch of the flipped vertical-tool wrist is compared.
constexpr double kThreeHalvesPi = 4.71238898038469;

bool near(double a, double b) { return std::fabs(a - b) < kNear; }

// The tool's turn about the last segment for the requested orientation,
// from the record's azimuth, wrist pitch and wrist turn.
class JointSixStep {
public:
    JointSixStep(double phi, double theta, double psi)
        : p_(std::cos(psi) * std::cos(phi) - std::sin(psi) * std::sin(phi) * std::cos(theta)),
          q_(std::sin(psi) * std::cos(phi) * std::cos(theta) + std::cos(psi) * std::sin(phi)),
          sinTheta_(std::sin(theta)),
          cosPsi_(std::cos(psi)),
          sinPsi_(std::sin(psi)) {}

    void operator()(JointAngleSet6& s) const {
        // Last segment vertical: only the sum or difference with joint 1 counts.
        // With the wrist level but the last segment turned off the vertical,
        // the general case below is well defined and gives the requested turn;
        // a fixed 0 would ignore psi.
        if (near(s.wristPitch, -kPi / 2)) {
            if (near(s.angle5, 0)) {
                s.angle6 = s.angle1 - angleFromCosSin(-p_, -q_, kNear);
                return;
            }
            if (near(s.angle5, kPi)) {
                s.angle6 = angleFromCosSin(-p_, -q_, kNear) - s.angle1;
                return;
            }
        } else if (std::fabs(s.wristPitch + kThreeHalvesPi) < kNear) {
            if (near(s.angle5, 0)) {
                s.angle6 = angleFromCosSin(p_, q_, kNear) - s.angle1;
                return;
            }
            if (near(s.angle5, kPi)) {
                s.angle6 = -s.angle1 - angleFromCosSin(p_, q_, kNear);
                return;
            }
        }
        const double j = std::cos(s.wristPitch);
        const double k = -std::sin(s.angle5) * std::sin(s.wristPitch);
        const double n = j * j + k * k;
        if (n == 0) {
            // No turn of the tool follows from the orientation; the filter drops it.
            s.angle6 = std::nan("");
            return;
        }
        const double c = (k * sinTheta_ * cosPsi_ + j * sinTheta_ * sinPsi_) / n;
        const double sn = (k * sinTheta_ * sinPsi_ - j * sinTheta_ * cosPsi_) / n;
        s.angle6 = angleFromCosSin(c, sn, kNear);
    }

private:
    double p_;
    double q_;
    double sinTheta_;
    double cosPsi_;
    double sinPsi_;
};

bool convertAndCheckJointSix(JointAngleSet6& s, const JointParameters& p6) {
    if (!std::isfinite(s.angle6)) {
        return false;
    }
    s.angle6 = -s.angle6;
    if (p6.angleOffset > s.angle6) {
        s.angle6 += kTwoPi;
    } else if (p6.angleEnd < s.angle6) {
        s.angle6 -= kTwoPi;
    }
    shiftIntoRange(s.angle6, p6);
    return withinRange(s.angle6, p6);
}

// The models that leave motor 6 where it is: the nearest of the records
// whose elbow is real and whose joints are in range.
template <class Records>
bool chooseWithJointSixKept(Records& records, const std::vector<JointParameters>& jointParameters,
                            const std::vector<std::int32_t>& currentEncoders,
                            std::vector<std::int32_t>& output) {
    std::vector<std::vector<std::int32_t>> candidates;
    for (JointAngleSet& record : records) {
        if (record.elbowCosine * record.elbowCosine > 1 ||
            !convertAndCheckRanges(record, jointParameters)) {
            continue;
        }
        candidates.push_back(encoderTargets(record, jointParameters));
    }
    if (candidates.empty()) {
        return false;
    }
    output = nearestCandidate(candidates, currentEncoders);
    output.push_back(currentEncoders[5]);
    return true;
}

// The straight wrist of Orvane6W.
bool solve6W(const std::vector<double>& segmentLengths,
             const std::vector<JointParameters>& jointParameters, const std::vector<double>& pose,
             const std::vector<std::int32_t>& currentEncoders, std::vector<std::int32_t>& output) {
    constexpr double kFoldLimit = 3.140021857262998;
    constexpr double kCosSinTolerance = 0.001;
    const double x = pose[0];
    const double y = pose[1];
    const double z = pose[2];
    const double theta = pose[4];
    const double psi = pose[5];
    const PlanarArm arm{segmentLengths[0], segmentLengths[1],
                        segmentLengths[2] + segmentLengths[3]};
    const Point3 tool{x, y, z};
    std::array<JointAngleSet, 8> s{};

    double t = polarAngle(x, y);
    if (t > kPi) {
        t -= kPi;
        if (t > kFoldLimit) {
            t -= kPi;
        }
    }
    for (std::size_t i = 0; i < 8; ++i) {
        s[i].angle1 = i < 4 ? t : t + kPi;
    }

    const double f = polarAngle(x, y) + kPi / 2;
    const double a = std::cos(f) * std::cos(psi) - std::cos(theta) * std::sin(f) * std::sin(psi);
    const double b = std::sin(f) * std::cos(psi) + std::cos(theta) * std::cos(f) * std::sin(psi);
    const double d = std::sin(theta) * std::sin(psi);
    const double e = std::sin(theta) * std::cos(psi);
    if (theta == 0 || theta == kPi) {
        const double sign = theta == 0 ? -1.0 : 1.0;
        for (std::size_t half = 0; half < 8; half += 4) {
            const double c1 = std::cos(s[half].angle1);
            const double s1 = std::sin(s[half].angle1);
            const double angle5 =
                -angleFromCosSin(c1 * b - s1 * a, sign * (c1 * a + s1 * b), kCosSinTolerance);
            for (std::size_t i = half; i < half + 4; ++i) {
                s[i].angle5 = angle5;
            }
        }
    } else {
        const double wPlus = -std::atan2(d / std::sin(theta), e / std::sin(theta));
        const double wMinus = -std::atan2(d / std::sin(-theta), e / std::sin(-theta));
        for (std::size_t i : {0, 1, 4, 5}) {
            s[i].angle5 = wPlus;
        }
        for (std::size_t i : {2, 3, 6, 7}) {
            s[i].angle5 = wMinus;
        }
    }

    s[0].wristPitch = s[4].wristPitch = theta;
    s[2].wristPitch = s[6].wristPitch = -theta;
    auto nothingAfterBend = [](JointAngleSet&) {};
    for (std::size_t i : {0, 2, 4, 6}) {
        armplane::setWristPoint(s[i], tool, arm);
        armplane::solveElbowPair(s[i], s[i + 1], tool, arm, nothingAfterBend);
    }

    return chooseWithJointSixKept(s, jointParameters, currentEncoders, output);
}

bool solve6RG(const std::vector<double>& segmentLengths,
              const std::vector<JointParameters>& jointParameters, const std::vector<double>& pose,
              const std::vector<std::int32_t>& currentEncoders, std::vector<std::int32_t>& output) {
    const RightAngleGeometry g = rightAngleGeometry(segmentLengths);
    const ToolOffset offset = toolOffset(pose[0], pose[1], pose[2], pose[3], pose[4], g.l3);
    auto records =
        rightAngleCandidates<JointAngleSet>(offset, g, jointParameters[0], [](JointAngleSet&) {});
    return chooseWithJointSixKept(records, jointParameters, currentEncoders, output);
}

bool solve6RT(const std::vector<double>& segmentLengths,
              const std::vector<JointParameters>& jointParameters, const std::vector<double>& pose,
              const std::vector<std::int32_t>& currentEncoders, std::vector<std::int32_t>& output) {
    const double phi = pose[3];
    const double theta = pose[4];
    const double psi = pose[5];
    const RightAngleGeometry g = rightAngleGeometry(segmentLengths);
    const ToolOffset offset = toolOffset(pose[0], pose[1], pose[2], phi, theta, g.l3);
    auto records = rightAngleCandidates<JointAngleSet6>(offset, g, jointParameters[0],
                                                        JointSixStep(phi, theta, psi));
    std::vector<std::vector<std::int32_t>> candidates;
    for (JointAngleSet6& record : records) {
        if (record.elbowCosine * record.elbowCosine > 1 ||
            !convertAndCheckRanges(record, jointParameters) ||
            !convertAndCheckJointSix(record, jointParameters[5])) {
            continue;
        }
        std::vector<std::int32_t> targets = encoderTargets(record, jointParameters);
        targets.push_back(encoderOfAngle(record.angle6, jointParameters[5]));
        candidates.push_back(std::move(targets));
    }
    if (candidates.empty()) {
        return false;
    }
    output = nearestCandidate(candidates, currentEncoders);
    return true;
}

using Solve = bool (*)(const std::vector<double>&, const std::vector<JointParameters>&,
                       const std::vector<double>&, const std::vector<std::int32_t>&,
                       std::vector<std::int32_t>&);

// A candidate nearer than no present position counts as none, as in the
// library.
bool solveOrNone(Solve solve, const std::vector<double>& segments,
                 const std::vector<JointParameters>& joints, const std::vector<double>& pose,
                 const std::vector<std::int32_t>& present, std::vector<std::int32_t>& out) {
    try {
        return solve(segments, joints, pose, present, out);
    } catch (const NoSolution&) {
        return false;
    }
}

}  // namespace

bool inverse6W(const std::vector<double>& segments, const std::vector<ZVK::JointParameters>& joints,
               const std::vector<double>& pose, const std::vector<std::int32_t>& present,
               std::vector<std::int32_t>& out) {
    return solveOrNone(solve6W, segments, joints, pose, present, out);
}

bool inverse6RG(const std::vector<double>& segments,
                const std::vector<ZVK::JointParameters>& joints, const std::vector<double>& pose,
                const std::vector<std::int32_t>& present, std::vector<std::int32_t>& out) {
    return solveOrNone(solve6RG, segments, joints, pose, present, out);
}

bool inverse6RT(const std::vector<double>& segments,
                const std::vector<ZVK::JointParameters>& joints, const std::vector<double>& pose,
                const std::vector<std::int32_t>& present, std::vector<std::int32_t>& out) {
    return solveOrNone(solve6RT, segments, joints, pose, present, out);
}

}  // namespace refik
