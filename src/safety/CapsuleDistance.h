#pragma once

// Distances between the links' axes and between an axis and a box: what the
// capsule checks reduce to. Allocation-free; called for every sample.

#include <algorithm>
#include <cmath>

#include "jorvane/motion/Pose.h"

namespace jorvane::safety {

using motion::Vector3;

inline double dot(const Vector3& a, const Vector3& b) { return a.x * b.x + a.y * b.y + a.z * b.z; }
inline Vector3 minus(const Vector3& a, const Vector3& b) {
    return {a.x - b.x, a.y - b.y, a.z - b.z};
}
inline Vector3 along(const Vector3& a, const Vector3& d, double t) {
    return {a.x + d.x * t, a.y + d.y * t, a.z + d.z * t};
}

// 0 inside or on the box.
inline double distanceToBox(const Vector3& p, const Vector3& lo, const Vector3& hi) {
    const double dx = std::max({lo.x - p.x, 0.0, p.x - hi.x});
    const double dy = std::max({lo.y - p.y, 0.0, p.y - hi.y});
    const double dz = std::max({lo.z - p.z, 0.0, p.z - hi.z});
    return std::sqrt(dx * dx + dy * dy + dz * dz);
}

// The closest points of segments p0-p1 and q0-q1 and their distance
// (the clamped least-squares parameters, degenerate segments included).
inline double segmentSegmentDistance(const Vector3& p0, const Vector3& p1, const Vector3& q0,
                                     const Vector3& q1, Vector3& onP, Vector3& onQ) {
    constexpr double kTiny = 1e-12;
    const Vector3 d1 = minus(p1, p0);
    const Vector3 d2 = minus(q1, q0);
    const Vector3 r = minus(p0, q0);
    const double a = dot(d1, d1);
    const double e = dot(d2, d2);
    const double f = dot(d2, r);
    double s = 0.0;
    double t = 0.0;
    if (a <= kTiny && e <= kTiny) {
        // Both points.
    } else if (a <= kTiny) {
        t = std::clamp(f / e, 0.0, 1.0);
    } else {
        const double c = dot(d1, r);
        if (e <= kTiny) {
            s = std::clamp(-c / a, 0.0, 1.0);
        } else {
            const double b = dot(d1, d2);
            const double denom = a * e - b * b;
            s = denom > kTiny ? std::clamp((b * f - c * e) / denom, 0.0, 1.0) : 0.0;
            t = (b * s + f) / e;
            if (t < 0.0) {
                t = 0.0;
                s = std::clamp(-c / a, 0.0, 1.0);
            } else if (t > 1.0) {
                t = 1.0;
                s = std::clamp((b - c) / a, 0.0, 1.0);
            }
        }
    }
    onP = along(p0, d1, s);
    onQ = along(q0, d2, t);
    const Vector3 gap = minus(onP, onQ);
    return std::sqrt(dot(gap, gap));
}

// Whether segment a-b meets the box grown by margin on every side (slabs).
inline bool segmentMeetsGrownBox(const Vector3& a, const Vector3& b, const Vector3& lo,
                                 const Vector3& hi, double margin) {
    double t0 = 0.0;
    double t1 = 1.0;
    const double from[3] = {a.x, a.y, a.z};
    const double to[3] = {b.x, b.y, b.z};
    const double low[3] = {lo.x - margin, lo.y - margin, lo.z - margin};
    const double high[3] = {hi.x + margin, hi.y + margin, hi.z + margin};
    for (int k = 0; k < 3; ++k) {
        const double d = to[k] - from[k];
        if (std::fabs(d) < 1e-12) {
            if (from[k] < low[k] || from[k] > high[k]) {
                return false;
            }
            continue;
        }
        double ta = (low[k] - from[k]) / d;
        double tb = (high[k] - from[k]) / d;
        if (ta > tb) {
            std::swap(ta, tb);
        }
        t0 = std::max(t0, ta);
        t1 = std::min(t1, tb);
        if (t0 > t1) {
            return false;
        }
    }
    return true;
}

// The distance from segment a-b to the box, exact where it is below margin
// (larger values are only known to be at least margin); nearest: the
// segment's point closest to the box.
inline double segmentBoxDistance(const Vector3& a, const Vector3& b, const Vector3& lo,
                                 const Vector3& hi, double margin, Vector3& nearest) {
    if (!segmentMeetsGrownBox(a, b, lo, hi, margin)) {
        nearest = a;
        return margin;
    }
    // The distance along a segment to a box is convex: a golden-section
    // search finds its least value well below a micrometre of the sample arms.
    constexpr double kGolden = 0.6180339887498949;
    constexpr int kSteps = 48;
    const Vector3 d = minus(b, a);
    double low = 0.0;
    double high = 1.0;
    double x1 = high - kGolden * (high - low);
    double x2 = low + kGolden * (high - low);
    double f1 = distanceToBox(along(a, d, x1), lo, hi);
    double f2 = distanceToBox(along(a, d, x2), lo, hi);
    for (int i = 0; i < kSteps; ++i) {
        if (f1 <= f2) {
            high = x2;
            x2 = x1;
            f2 = f1;
            x1 = high - kGolden * (high - low);
            f1 = distanceToBox(along(a, d, x1), lo, hi);
        } else {
            low = x1;
            x1 = x2;
            f1 = f2;
            x2 = low + kGolden * (high - low);
            f2 = distanceToBox(along(a, d, x2), lo, hi);
        }
    }
    // The ends too: the least value may lie on one (the search stays inside).
    double best = std::min(f1, f2);
    double at = f1 <= f2 ? x1 : x2;
    for (double end : {0.0, 1.0}) {
        const double f = distanceToBox(along(a, d, end), lo, hi);
        if (f < best) {
            best = f;
            at = end;
        }
    }
    nearest = along(a, d, at);
    return best;
}

}  // namespace jorvane::safety
