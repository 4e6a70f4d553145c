#pragma once

// The four sample arms for the planner's tests, with joint limits a little
// above what such arms reach (the sample configurations' own limits would
// refuse all but slow motions), and a position of each that leaves room
// around the tool.

#include <cmath>
#include <cstdint>
#include <ostream>
#include <random>
#include <string>
#include <vector>

#include "jorvane/kinematics/JointParameters.h"
#include "jorvane/motion/MotionPlanner.h"
#include "kinematics/ReferenceArms.h"
#include "motion/SampleArmDescription.h"

namespace motiontest {

constexpr jorvane::motion::JointLimits kTestLimits{6000.0, 30000.0};

struct PlannerCase {
    std::string model;
    std::string file;
};

inline void PrintTo(const PlannerCase& c, std::ostream* os) { *os << c.model; }

inline std::vector<PlannerCase> allSampleArms() {
    return {{"Orvane6RG", "orvane6RG.cfg"},
            {"Orvane6RT", "orvane6RT.cfg"},
            {"Orvane6W", "orvane6W.cfg"},
            {"Orvane5W", "orvane5W.cfg"}};
}

// Upper arm 30 degrees off the vertical, forearm level, wrist down; the
// five-motor arm at mid-range.
inline std::vector<std::int32_t> roomyPosition(const jorvane::motion::ArmDescription& arm) {
    std::vector<double> angles;
    if (arm.model == "Orvane5W") {
        for (const ZVK::JointParameters& p : arm.joints) {
            angles.push_back((p.angleOffset + p.angleEnd) / 2);
        }
    } else {
        for (double degrees : {0.0, 120.0, 240.0, 90.0, 30.0, 60.0}) {
            angles.push_back(ZVK::degreesToRadians(degrees));
        }
    }
    return refarm::encodersOf(angles, arm.joints);
}

// Anywhere in the joints' ranges, a little inside them.
inline std::vector<std::int32_t> randomPosition(const jorvane::motion::ArmDescription& arm,
                                                std::mt19937& rng) {
    std::vector<double> angles;
    for (const ZVK::JointParameters& p : arm.joints) {
        const double low = std::min(p.angleOffset, p.angleEnd) + 0.05;
        const double high = std::max(p.angleOffset, p.angleEnd) - 0.05;
        angles.push_back(std::uniform_real_distribution<double>(low, high)(rng));
    }
    return refarm::encodersOf(angles, arm.joints);
}

inline jorvane::motion::Vector3 randomDirection(std::mt19937& rng) {
    std::normal_distribution<double> g(0.0, 1.0);
    const double x = g(rng);
    const double y = g(rng);
    const double z = g(rng);
    const double n = std::sqrt(x * x + y * y + z * z);
    return {x / n, y / n, z / n};
}

inline double distanceToSegment(const jorvane::motion::Pose& p, const jorvane::motion::Pose& a,
                                const jorvane::motion::Pose& b) {
    const double ux = b.x - a.x;
    const double uy = b.y - a.y;
    const double uz = b.z - a.z;
    const double length2 = ux * ux + uy * uy + uz * uz;
    double t = ((p.x - a.x) * ux + (p.y - a.y) * uy + (p.z - a.z) * uz) / length2;
    t = std::min(1.0, std::max(0.0, t));
    return std::hypot(p.x - (a.x + t * ux), p.y - (a.y + t * uy), p.z - (a.z + t * uz));
}

inline double distanceBetween(const jorvane::motion::Pose& a, const jorvane::motion::Pose& b) {
    return std::hypot(a.x - b.x, a.y - b.y, a.z - b.z);
}

}  // namespace motiontest
