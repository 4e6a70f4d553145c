#pragma once

// The steps the two six-motor models with a right-angled last segment share:
// forward geometry, tool offset, and the wrist solutions of a base direction.

#include <cmath>
#include <cstdint>
#include <vector>

#include "jorvane/kinematics/JointParameters.h"
#include "jorvane/kinematics/KinematicsFunctions.h"
#include "kinematics/FastConversions.h"
#include "kinematics/ArmPlaneSteps.h"
#include "kinematics/JointRangeCheck.h"
#include "kinematics/NearestTargets.h"

namespace ZVK {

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

// What both forward kinematics compute before they derive phi and psi.
struct RightAngleArmState {
    double m[6];  // motor angles
    double q1;
    double u4;  // inclination of the wrist segment
    Point3 d;   // direction of the last segment
    Point3 tool;
    double theta;
};

inline RightAngleArmState rightAngleArmState(const std::vector<std::int32_t>& encoders,
                                             const std::vector<JointParameters>& p,
                                             const RightAngleGeometry& g) {
    RightAngleArmState s{};
    for (int i = 0; i < 6; ++i) {
        s.m[i] = encoderToAngle(encoders[i], p[i]);
    }
    s.q1 = s.m[0];
    const double u2 = s.m[1] - kPi / 2;
    const double u3 = u2 + (s.m[2] - kPi);
    s.u4 = u3 + (kPi - s.m[3]);
    s.d = lastSegmentDirection(s.q1, s.u4, s.m[4]);
    const double reach = g.l0 * std::sin(u2) + g.l1 * std::sin(u3) + g.l2 * std::sin(s.u4);
    s.tool = {std::cos(s.q1) * reach + g.l3 * s.d.x, std::sin(s.q1) * reach + g.l3 * s.d.y,
              g.l0 * std::cos(u2) + g.l1 * std::cos(u3) + g.l2 * std::cos(s.u4) + g.l3 * s.d.z};
    s.theta = std::acos(clampUnitRounding(s.d.z));
    return s;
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

// A wrist solution: the wrist segment's inclination, with its sine and
// cosine, and the turn of the last segment about it.
struct WristSolution {
    Turn pitch;
    double turn;
};

// What the wrist solutions of both base directions share.
struct WristTarget {
    WristTarget(const Point3& lastSegment, double l3)
        : v(lastSegment), l3(l3), vzSquared(lastSegment.z * lastSegment.z) {
        inner = -(v.x * v.x - l3 * l3 + v.z * v.z);
        if (inner < 0 && inner >= -kSquareRoundingSlop * l3 * l3) {
            inner = 0;
        }
    }

    Point3 v;
    double l3;
    double vzSquared;
    double inner;  // l3^2 - v_x^2 - v_z^2, the square of v_y
};

// The offset test's squared distance of the last segment from v.
inline double offsetError(const WristTarget& target, const Turn& base, const Turn& pitch,
                          double turnSin, double turnCos) {
    // The direction of the last segment, as lastSegmentDirection gives it.
    const double dx = -base.cos * pitch.cos * turnCos - base.sin * turnSin;
    const double dy = base.cos * turnSin - base.sin * pitch.cos * turnCos;
    const double dz = pitch.sin * turnCos;
    const double ex = target.v.x - target.l3 * dx;
    const double ey = target.v.y - target.l3 * dy;
    const double ez = target.v.z - target.l3 * dz;
    return ex * ex + ey * ey + ez * ez;
}

inline bool offsetTestPasses(const WristTarget& target, const Turn& base, const Turn& pitch,
                             double turn) {
    const Turn t = turnOf(turn);
    return offsetError(target, base, pitch, t.sin, t.cos) < kOffsetTolerance;
}

// The offset test's squared distance of the turn acos(c) or its negation,
// with the turn's cosine and sine taken from c itself: within a few ulps of
// the library's sin and cos of the turn, which move the squared distance by
// less than 1e-10. Nearer the tolerance than kSineFromCosineGuard, the
// library's decide.
constexpr double kSineFromCosineGuard = 1e-8;

inline double offsetErrorForCosine(const WristTarget& target, const Turn& base, const Turn& pitch,
                                   double turn, double c) {
    const double sine = std::sqrt((1.0 - c) * (1.0 + c));
    return offsetError(target, base, pitch, turn < 0 ? -sine : sine, c);
}

inline bool offsetTestPassesForCosine(const WristTarget& target, const Turn& base,
                                      const Turn& pitch, double turn, double c) {
    const double error = offsetErrorForCosine(target, base, pitch, turn, c);
    if (std::fabs(error - kOffsetTolerance) < kSineFromCosineGuard) {
        return offsetTestPasses(target, base, pitch, turn);
    }
    return error < kOffsetTolerance;
}

// A wrist solution whose last segment lies this near v (squared distance)
// is the exact one up to rounding. Where the quadratic's two roots lie close
// (the sine of the base direction times the last segment's y small), the
// spurious one passes the offset test too and would land the tool up to a
// few hundredths off; a solution farther off than this is compared with the
// other root.
constexpr double kExactOffset = 1e-9;
// The sine from the cosine moves a squared distance this near kExactOffset by
// less than this share of it.
constexpr double kExactOffsetGuard = 1e-6 * kExactOffset;

inline bool offsetIsExactForCosine(const WristTarget& target, const Turn& base, const Turn& pitch,
                                   double turn, double c) {
    const double error = offsetErrorForCosine(target, base, pitch, turn, c);
    if (std::fabs(error - kExactOffset) < kExactOffsetGuard) {
        const Turn t = turnOf(turn);
        return offsetError(target, base, pitch, t.sin, t.cos) < kExactOffset;
    }
    return error < kExactOffset;
}

inline double pitchFromRoot(double root) { return root == 0 ? -kPi / 2 : -std::atan(1 / root); }

// One root of the wrist's quadratic and the turn acos(c) its pitch gives,
// tried as it is and negated; false when neither passes the offset test
// (the turn then negated).
inline bool rootPasses(const WristTarget& t, const Turn& base, double root, WristSolution& s,
                       double& c) {
    s.pitch = turnOf(pitchFromRoot(root));
    c = unitRounded(t.v.z / (s.pitch.sin * t.l3));
    s.turn = std::acos(c);
    if (offsetTestPassesForCosine(t, base, s.pitch, s.turn, c)) {
        return true;
    }
    s.turn = -s.turn;
    return offsetTestPassesForCosine(t, base, s.pitch, s.turn, c);
}

// Of the first root and the second, each with its turn and the turn negated,
// the one whose last segment lies nearest v; the earlier of equally near.
// Off the fast path: the library's sin and cos throughout.
inline WristSolution nearestRoot(const WristTarget& t, const Turn& base, const WristSolution& first,
                                 double secondRoot) {
    WristSolution best = first;
    double bestError = kOffsetTolerance;
    auto consider = [&](const Turn& pitch, double turn) {
        const Turn tt = turnOf(turn);
        const double error = offsetError(t, base, pitch, tt.sin, tt.cos);
        if (error < bestError) {
            best = {pitch, turn};
            bestError = error;
        }
    };
    const double firstTurn = std::fabs(first.turn);
    consider(first.pitch, firstTurn);
    consider(first.pitch, -firstTurn);
    const Turn pitch = turnOf(pitchFromRoot(secondRoot));
    const double turn = std::acos(unitRounded(t.v.z / (pitch.sin * t.l3)));
    consider(pitch, turn);
    consider(pitch, -turn);
    return best;
}

// The wrist solution for the base direction: the first root that passes the
// offset test, with its turn or the turn negated, if it is exact; else the
// nearest of both roots; else the second root, negated when that fails.
inline WristSolution solveWrist(const WristTarget& t, const Turn& base) {
    const double k = std::sqrt(t.inner * t.v.z * t.v.z * base.sin * base.sin);
    WristSolution s;
    if (t.v.z == 0) {
        s.pitch = turnOf(0);
        s.turn = base.angle - polarAngle(-t.v.x, -t.v.y);
        if (offsetTestPasses(t, base, s.pitch, s.turn) ||
            offsetTestPasses(t, base, s.pitch, s.turn = -s.turn)) {
            return s;
        }
        s.pitch = turnOf(-kPi);
        s.turn = polarAngle(t.v.x, t.v.y) - base.angle;
        if (!offsetTestPasses(t, base, s.pitch, s.turn)) {
            s.turn = -s.turn;
        }
        return s;
    }
    const double firstRoot = (base.cos * t.v.x * t.v.z - k) / t.vzSquared;
    const double secondRoot = (base.cos * t.v.x * t.v.z + k) / t.vzSquared;
    double c;
    if (rootPasses(t, base, firstRoot, s, c)) {
        if (offsetIsExactForCosine(t, base, s.pitch, s.turn, c)) {
            return s;
        }
        return nearestRoot(t, base, s, secondRoot);
    }
    // The second root stands, its turn negated unless it passes as it is.
    rootPasses(t, base, secondRoot, s, c);
    return s;
}

// The two base directions of the flange point, each brought into joint 1's
// range as far as a turn does.
inline void baseDirections(const Point3& flange, const JointParameters& p1, double out[2]) {
    out[0] = polarAngle(flange.x, flange.y);
    out[1] = out[0] + kPi;
    for (int i = 0; i < 2; ++i) {
        if (p1.angleEnd < out[i]) {
            out[i] -= kTwoPi;
        }
        if (p1.angleOffset > out[i]) {
            out[i] += kTwoPi;
        }
    }
}

// The candidates in their order: two base directions, each with its wrist
// solution and the wrist turned over (the same direction of the last
// segment), each with both elbows. A base direction, a wrist or an elbow that
// leaves its joint's range drops its candidates before they are solved
// further, and so does one whose joints solved so far already put it farther
// from the present positions than the nearest so far. toolTurnInRange(base,
// wrist, candidate, place) converts, checks and adds to the candidate the
// joints beyond the wrist turn, if the model has any, and may give the wrist
// up (place: its first candidate's).
template <class ToolTurnInRange>
void offerCandidates(const ToolOffset& offset, const WristTarget& target, const PlanarArm& plane,
                     const std::vector<JointParameters>& p, ToolTurnInRange toolTurnInRange,
                     NearestTargets& nearest) {
    // Candidate 4 h + 2 k + e: base direction h, wrist k (1 turned over),
    // elbow e. Groups are solved nearest first by the joints known, so that
    // the rest can stop early; their places keep the order for equally near
    // candidates.
    double bases[2];
    baseDirections(offset.f, p[0], bases);
    NearestTargets::Partial baseCandidate[2];
    double basePartial[2];
    nearest.addBaseDirections(bases, baseCandidate, basePartial);
    for (const int h : nearerFirst(basePartial)) {
        if (!nearest.mayBeNearer(basePartial[h], 4 * h)) {
            continue;
        }
        const Turn base = turnOf(bases[h]);
        const WristSolution first = solveWrist(target, base);
        WristSolution wrists[2] = {first, first};
        wrists[1].turn = kPi - first.turn;
        NearestTargets::Partial wristCandidate[2] = {baseCandidate[h], baseCandidate[h]};
        double wristPartial[2];
        for (int k = 0; k < 2; ++k) {
            double m5;
            wristPartial[k] = kNoPartial;
            if (turnJointInRange(wrists[k].turn, p[4], m5)) {
                nearest.add(wristCandidate[k], 4, m5);
                wristPartial[k] = wristCandidate[k].distance;
            }
        }
        for (const int k : nearerFirst(wristPartial)) {
            const int place = 4 * h + 2 * k;
            if (!nearest.mayBeNearer(wristPartial[k], place)) {
                continue;
            }
            WristSolution& wrist = wrists[k];
            if (k == 1) {
                wrist.pitch = turnOf(first.pitch.angle - kPi);
            }
            if (!toolTurnInRange(base, wrist, wristCandidate[k], place)) {
                continue;
            }
            const WristPoint w = armplane::wristPoint(base, wrist.pitch, offset.f, plane);
            if (!(w.elbowCosine * w.elbowCosine <= 1)) {
                continue;
            }
            double m[NearestTargets::kMaxMotors];
            armplane::solveElbowPair(base, wrist.pitch, offset.f, plane, w, p, m,
                                     [&](const double* angles, int elbow) {
                                         nearest.offer(wristCandidate[k], angles, place + elbow);
                                     });
        }
    }
}

}  // namespace rightangle

}  // namespace ZVK
