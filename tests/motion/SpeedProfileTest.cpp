// The speed profile along a path: trapezoids and triangles, and pieces with
// a lower limit slowed into and out of at the acceleration.

#include <gtest/gtest.h>

#include <cmath>
#include <stdexcept>
#include <vector>

#include "motion/SpeedProfile.h"

namespace {

using jorvane::motion::SpeedProfile;

TEST(SpeedProfile, IsTheFastestWithinEveryLimit) {
    struct Case {
        const char* name;
        std::vector<SpeedProfile::Piece> pieces;
        double acceleration;
        double duration;
    };
    const Case cases[] = {
        // 150 at 50 with ramps of 0.25 s: 3 s at speed and half a ramp each end.
        {"trapezoid", {{150, 50}}, 200, 150.0 / 50 + 50.0 / 200},
        // Too short to reach the speed: up and down at once.
        {"triangle", {{4, 50}}, 200, 2 * std::sqrt(4.0 / 200)},
        // Slowed to 10 over the middle piece and back up after it: each outer
        // piece 6.25 up (0.25 s), 37.75 at speed, 6 down to 10 (0.2 s).
        {"slow middle", {{50, 50}, {20, 10}, {50, 50}}, 200, 2 * (0.25 + 37.75 / 50 + 0.2) + 2.0},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const SpeedProfile profile(c.pieces, c.acceleration);
        EXPECT_NEAR(profile.duration(), c.duration, 1e-9);
        double length = 0;
        for (const auto& p : c.pieces) {
            length += p.length;
        }
        EXPECT_NEAR(profile.at(profile.duration()).distance, length, 1e-9);
        // Within each piece's limit, never faster to change than the
        // acceleration, and at rest at both ends.
        constexpr double kStep = 1e-4;
        double previous = 0;
        for (double t = 0; t <= profile.duration(); t += kStep) {
            const SpeedProfile::State s = profile.at(t);
            double begin = 0;
            for (const auto& p : c.pieces) {
                if (s.distance > begin + 1e-9 && s.distance < begin + p.length - 1e-9) {
                    ASSERT_LE(s.speed, p.speedLimit + 1e-9) << "at " << t;
                }
                begin += p.length;
            }
            ASSERT_LE(std::fabs(s.speed - previous), c.acceleration * kStep + 1e-9) << "at " << t;
            previous = s.speed;
        }
        EXPECT_EQ(profile.at(0).speed, 0.0);
        EXPECT_EQ(profile.at(profile.duration()).speed, 0.0);
    }
}

TEST(SpeedProfile, RefusesWhatCannotBeMovedAlong) {
    EXPECT_THROW(SpeedProfile({}, 1.0), std::invalid_argument);
    EXPECT_THROW(SpeedProfile({{1.0, 1.0}}, 0.0), std::invalid_argument);
    EXPECT_THROW(SpeedProfile({{0.0, 1.0}}, 1.0), std::invalid_argument);
    EXPECT_THROW(SpeedProfile({{1.0, -1.0}}, 1.0), std::invalid_argument);
}

}  // namespace
