#pragma once

// The tool point of the session's poses, for measuring how a streamed
// motion kept to its path.

#include <algorithm>
#include <cmath>

#include "jorvane/arm/ArmState.h"

namespace jorvane_test {

inline double distance(const jorvane::Pose& a, const jorvane::Pose& b) {
    return std::hypot(a.x - b.x, a.y - b.y, a.z - b.z);
}

// From p's tool point to the segment a..b.
inline double distanceToSegment(const jorvane::Pose& p, const jorvane::Pose& a,
                                const jorvane::Pose& b) {
    const double dx = b.x - a.x, dy = b.y - a.y, dz = b.z - a.z;
    const double t = std::clamp(((p.x - a.x) * dx + (p.y - a.y) * dy + (p.z - a.z) * dz) /
                                    (dx * dx + dy * dy + dz * dz),
                                0.0, 1.0);
    return distance(p, jorvane::Pose{a.x + t * dx, a.y + t * dy, a.z + t * dz, 0, 0, 0});
}

}  // namespace jorvane_test
