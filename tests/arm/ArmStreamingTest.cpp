// Streamed motions of the session against the virtual arm on a paced line:
// the tool point measured from every poll, the frames the arm received.

#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <cmath>
#include <cstdint>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include "jorvane/arm/Arm.h"
#include "jorvane/common/Exception.h"
#include "sim/VirtualArm.h"

namespace {

using namespace std::chrono_literals;
using jorvane::Pose;

// The six-motor sample arm standing with its upper arm forward and its
// forearm level, the wrist away from its singular pose.
const std::vector<std::int32_t> kStart{0, 6000, 9500, 5667, 15388, 6000};
// Faster than the sample configuration's limits, which let only gentle lines
// pass: 2500 counts/s and 25000 counts/s^2.
constexpr std::int16_t kSpeedLimit = 250;
constexpr std::uint8_t kAccelerationLimit = 250;

struct Reading {
    std::chrono::steady_clock::time_point time;
    Pose pose;
    std::vector<double> radians;
};

double distance(const Pose& a, const Pose& b) {
    return std::hypot(a.x - b.x, a.y - b.y, a.z - b.z);
}

// From p to the segment a..b.
double distanceToSegment(const Pose& p, const Pose& a, const Pose& b) {
    const double dx = b.x - a.x, dy = b.y - a.y, dz = b.z - a.z;
    const double length2 = dx * dx + dy * dy + dz * dz;
    double t = ((p.x - a.x) * dx + (p.y - a.y) * dy + (p.z - a.z) * dz) / length2;
    t = std::clamp(t, 0.0, 1.0);
    const Pose on{a.x + t * dx, a.y + t * dy, a.z + t * dz, 0, 0, 0};
    return distance(p, on);
}

class ArmStreaming : public ::testing::Test {
protected:
    void start(bool groupMove = true) {
        orvsim::Setup setup = orvsim::Setup::arm(6);
        for (orvsim::MotorSetup& m : setup.motors) {
            m.lowerStop = -32000;
            m.upperStop = 32000;
        }
        setup.linePacing = true;
        sim = std::make_unique<orvsim::VirtualArm>(std::move(setup));
        sim->start();
        for (std::size_t i = 0; i < kStart.size(); ++i) {
            sim->setEncoderPosition(static_cast<int>(i), kStart[i]);
        }
        jorvane::ArmOptions options;
        options.line = jorvane::LineAddress::device(sim->devicePath());
        options.configFile = JORVANE_SAMPLE_CONFIG;
        if (groupMove) {
            options.motorKind = true;
        }
        arm = jorvane::Arm::open(options);
        arm->setSpeedLimit(std::nullopt, kSpeedLimit);
        arm->setAccelerationLimit(std::nullopt, kAccelerationLimit);
    }

    // Every poll from here on, with the tool pose of its encoder readings.
    void record() {
        subscription = arm->subscribe([this](const jorvane::ArmState& s) {
            if (!s.pose) {
                return;
            }
            std::vector<double> radians;
            for (const jorvane::MotorState& m : s.motors) {
                radians.push_back(m.radians);
            }
            std::lock_guard<std::mutex> lock(mutex);
            readings.push_back({s.time, Pose::of(*s.pose), radians});
        });
        arm->startPolling();
    }

    std::vector<Reading> taken() {
        std::lock_guard<std::mutex> lock(mutex);
        return readings;
    }

    // Waits until no motor moves in the virtual arm.
    bool atRest(std::chrono::milliseconds limit) {
        return sim->waitUntil(
            [](const orvsim::VirtualArm& a) {
                for (const orvsim::MotorSnapshot& m : a.motors()) {
                    if (m.velocity != 0.0) {
                        return false;
                    }
                }
                return true;
            },
            limit);
    }

    jorvane::MoveOptions options(std::chrono::milliseconds timeLimit) const {
        jorvane::MoveOptions o;
        o.timeLimit = timeLimit;
        o.tolerance = 5;
        o.toolSpeedLimit = 100.0;
        return o;
    }

    void TearDown() override {
        subscription = {};
        arm.reset();
        sim.reset();
    }

    std::unique_ptr<orvsim::VirtualArm> sim;
    std::unique_ptr<jorvane::Arm> arm;
    jorvane::Arm::Subscription subscription;
    std::mutex mutex;
    std::vector<Reading> readings;
};

TEST_F(ArmStreaming, AStraightLineKeepsTheToolOnItAtItsSpeed) {
    start();
    record();
    for (double speed : {10.0, 40.0, 80.0}) {
        SCOPED_TRACE(speed);
        const Pose from = arm->readPose();
        Pose goal = from;
        goal.z += (speed == 40.0 ? -150.0 : 150.0) * 0.5;
        goal.x -= (speed == 40.0 ? -150.0 : 150.0) * std::sqrt(0.75);
        const double acceleration = 400.0;
        {
            std::lock_guard<std::mutex> lock(mutex);
            readings.clear();
        }
        const jorvane::Motion motion =
            arm->moveLinear(goal, speed, acceleration, options(std::chrono::seconds(30)));
        EXPECT_EQ(motion.outcome(), jorvane::MotionOutcome::kArrived) << motion.reason();
        ASSERT_TRUE(atRest(5s));
        const Pose end = arm->readPose();
        const std::vector<Reading> r = taken();
        ASSERT_GT(r.size(), 20u);
        double off = 0.0;
        for (const Reading& reading : r) {
            off = std::max(off, distanceToSegment(reading.pose, from, goal));
        }
        // Speed along the line over windows of 100 ms, once the ramp is done.
        const double ramp = speed / acceleration;
        const auto begin = r.front().time;
        double slowest = 1e9, fastest = 0.0;
        for (std::size_t i = 0; i < r.size(); ++i) {
            const double t = std::chrono::duration<double>(r[i].time - begin).count();
            std::size_t j = i;
            while (j < r.size() && r[j].time - r[i].time < 100ms) {
                ++j;
            }
            if (j == r.size() || t < ramp + 0.1 ||
                distance(r[j].pose, goal) < speed * ramp / 2 + speed * 0.2) {
                continue;
            }
            const double v = distance(r[j].pose, r[i].pose) /
                             std::chrono::duration<double>(r[j].time - r[i].time).count();
            slowest = std::min(slowest, v);
            fastest = std::max(fastest, v);
        }
        std::printf("speed %.0f: off %.3f mm, end %.3f mm, %.1f .. %.1f mm/s, %zu polls\n", speed,
                    off, distance(end, goal), slowest, fastest, r.size());
        EXPECT_LT(off, 1.0);
        EXPECT_LT(distance(end, goal), 0.5);
        EXPECT_GT(slowest, 0.8 * speed);
        EXPECT_LT(fastest, 1.2 * speed);
    }
}

}  // namespace
