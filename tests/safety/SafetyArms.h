/*
 * Gives a second verdict on poses, to set beside an Envelope's own. An arm description is turned
 * into an ArmShape and a reach, and the reach scales a fixed set of limits for the Envelope. The
 * Oracle then takes those limits and the link capsules back from the finished Envelope, but the
 * tool point from its own planner and the distances from the helpers here. Only the distance work
 * is therefore independent: both sides share the capsules.
 */
#pragma once

// The sample arms with a workshop around them (a table, a fixture, a wall, a
// keep-in box and a floor), scaled to each arm's reach, and an oracle that
// judges a pose from the kinematics' own tool point and points sampled along
// the links: it can miss a touch by less than its spacing, never invent one.

#include <algorithm>
#include <array>
#include <cmath>
#include <cstdint>
#include <string>
#include <vector>

#include "jorvane/motion/ArmDescription.h"
#include "jorvane/safety/Envelope.h"
#include "motion/PlannerArms.h"

namespace safetytest {

using jorvane::safety::ArmShape;
using jorvane::safety::Box;
using jorvane::safety::Envelope;
using jorvane::safety::EnvelopeLimits;
using jorvane::safety::Vector3;

inline ArmShape shapeOf(const jorvane::motion::ArmDescription& arm, bool gripper) {
    return {arm.model, arm.segmentLengths, arm.joints, gripper};
}

// The length of the arm laid out straight, so an upper bound on the distance its segments can
// span; no segments give 0.
inline double reachOf(const jorvane::motion::ArmDescription& arm) {
    double sum = 0;
    for (double s : arm.segmentLengths) {
        sum += s;
    }
    return sum;
}

inline EnvelopeLimits workshop(double reach) {
    // The numbers below fit a reach of 530, where k is 1. A reach of 265 gives k = 0.5, a table
    // top at -50 and a floor at -55.
    const double k = reach / 530.0;
    EnvelopeLimits limits;
    limits.keepIn = Box{"keep-in", {-480 * k, -480 * k, -90 * k}, {480 * k, 330 * k, 560 * k}};
    // The keep-in box ends 10k above the table top and 20k short of the wall, but the fixture
    // stands partly inside it: a tool point can satisfy keep-in and still break keep-out.
    limits.keepOut = {Box{"table", {-700 * k, -700 * k, -300 * k}, {700 * k, 700 * k, -100 * k}},
                      Box{"fixture", {150 * k, -100 * k, -100 * k}, {300 * k, 100 * k, 50 * k}},
                      Box{"wall", {-700 * k, 350 * k, -300 * k}, {700 * k, 450 * k, 700 * k}}};
    limits.floor = -110 * k;
    return limits;
}

inline double boxDistance(const Vector3& p, const Box& b) {
    // At most one difference per axis is positive. For x from 150 to 300, a point at 100 gives
    // max(50, 0, -200) = 50; inside or on a face gives 0, never a depth.
    const double dx = std::max({b.min.x - p.x, 0.0, p.x - b.max.x});
    const double dy = std::max({b.min.y - p.y, 0.0, p.y - b.max.y});
    const double dz = std::max({b.min.z - p.z, 0.0, p.z - b.max.z});
    return std::sqrt(dx * dx + dy * dy + dz * dz);
}

inline Vector3 lerp(const Vector3& a, const Vector3& b, double t) {
    return {a.x + (b.x - a.x) * t, a.y + (b.y - a.y) * t, a.z + (b.z - a.z) * t};
}

// What the oracle sees wrong with a pose; empty when nothing.
struct Judgement {
    bool keepIn = false, keepOut = false, floor = false, collision = false;
    bool any() const { return keepIn || keepOut || floor || collision; }
};

class Oracle {
public:
    // The envelope is kept by reference and must outlive the oracle. It must also describe the
    // same arm, since judge feeds one set of encoders to both.
    Oracle(const jorvane::motion::ArmDescription& arm, const Envelope& envelope)
        : planner_(arm), envelope_(envelope) {}

    // The limits judged are the envelope's; its checks are not used.
    Judgement judge(const std::vector<std::int32_t>& encoders) const {
        // Both ends are included, so 17 points make 16 steps: a link 160 long is sampled every 10.
        constexpr int kPoints = 17;
        const EnvelopeLimits& limits = envelope_.limits();
        Judgement j;
        const jorvane::motion::Pose tool = planner_.pose(encoders);
        // Keep-in binds the tool point alone, not the links; a point exactly on the face still
        // counts as inside.
        if (limits.keepIn && boxDistance(tool.position(), *limits.keepIn) > 0) {
            j.keepIn = true;
        }
        std::array<Envelope::Capsule, Envelope::kMaxLinks> links;
        const int count = envelope_.capsules(encoders.data(), links);
        // Link 0 is left out of the floor and keep-out checks, but takes part in the
        // self-collision pairs further down.
        for (int i = 1; i < count; ++i) {
            const Envelope::Capsule& c = links[static_cast<std::size_t>(i)];
            // The lowest point of a capsule lies under its lower end, so this check is exact and
            // needs no sampling.
            if (limits.floor && std::min(c.a.z, c.b.z) - c.radius < *limits.floor) {
                j.floor = true;
            }
            for (int s = 0; s < kPoints; ++s) {
                const Vector3 p = lerp(c.a, c.b, s / double(kPoints - 1));
                for (const Box& box : limits.keepOut) {
                    if (boxDistance(p, box) < c.radius) {
                        j.keepOut = true;
                    }
                }
            }
        }
        for (int i = 0; i < count; ++i) {
            // Starting at i + 2 leaves out neighbouring links: four links give the pairs 0-2, 0-3
            // and 1-3.
            for (int k = i + 2; k < count && limits.selfCollision; ++k) {
                const Envelope::Capsule& a = links[static_cast<std::size_t>(i)];
                const Envelope::Capsule& b = links[static_cast<std::size_t>(k)];
                // The break below leaves only the inner loop; this condition ends the sampling for
                // the current pair and for those after it.
                for (int s = 0; s < kPoints && !j.collision; ++s) {
                    const Vector3 p = lerp(a.a, a.b, s / double(kPoints - 1));
                    for (int t = 0; t < kPoints; ++t) {
                        const Vector3 q = lerp(b.a, b.b, t / double(kPoints - 1));
                        const double d =
                            std::sqrt((p.x - q.x) * (p.x - q.x) + (p.y - q.y) * (p.y - q.y) +
                                      (p.z - q.z) * (p.z - q.z));
                        if (d < a.radius + b.radius) {
                            j.collision = true;
                            break;
                        }
                    }
                }
            }
        }
        return j;
    }

    const jorvane::motion::PlannerArm& planner() const { return planner_; }

private:
    jorvane::motion::PlannerArm planner_;
    const Envelope& envelope_;
};

}  // namespace safetytest
