// Streamed motions of the session against the virtual arm on a paced line:
// the tool point measured from every poll, the frames the arm received.

#include <gtest/gtest.h>
#include <poll.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cmath>
#include <cstdint>
#include <cstdio>
#include <fstream>
#include <functional>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "jorvane/arm/Arm.h"
#include "jorvane/arm/ArmGeometry.h"
#include "jorvane/common/Exception.h"
#include "jorvane/safety/Envelope.h"
#include "sim/VirtualArm.h"
#include "support/ToolPoint.h"
#include "support/SimProcess.h"

namespace {

using namespace std::chrono_literals;
using jorvane::Pose;

// The six-motor sample arm standing with its upper arm forward and its
// forearm level, the wrist away from its singular pose.
const std::vector<std::int32_t> kStart{0, 6000, 9500, 5667, 15388, 6000};
// Faster than the sample configuration's limits, which let only gentle lines
// pass: 2500 counts/s and 25000 counts/s^2.
constexpr std::int16_t kSpeedLimit = 250;
// Given in steps of 100 counts/s^2, while the speed limit above is in steps of 10 counts/s.
constexpr std::uint8_t kAccelerationLimit = 250;

// One published poll. The time is the one the state carries, not the moment the listener ran, so
// speeds worked out from it do not suffer from a late callback.
struct Reading {
    std::chrono::steady_clock::time_point time;
    Pose pose;
    std::vector<double> radians;
};

using jorvane_test::distance;
using jorvane_test::distanceToSegment;

// The tool's speed over windows of 100 ms of polls.
struct Window {
    // Both pointers lead into the vector given to windows, which must outlive the windows and must
    // not grow meanwhile.
    const Reading* from;
    const Reading* to;
    double speed;
};
// For each reading, finds the first one at least 100 ms later and divides the straight distance
// between them by the true time between them. With polls at 0, 30, 60, 90 and 120 ms the first
// window ends at 120 ms; 4.8 mm in it give 40 mm/s. The readings must be in order of time, as j
// does not go back.
std::vector<Window> windows(const std::vector<Reading>& r) {
    std::vector<Window> all;
    for (std::size_t i = 0, j = 0; i < r.size(); ++i) {
        j = std::max(j, i);
        while (j < r.size() && r[j].time - r[i].time < 100ms) {
            ++j;
        }
        // No reading lies 100 ms after this one, so none can for the later ones. Less than 100 ms
        // of readings gives no windows at all.
        if (j == r.size()) {
            break;
        }
        const double dt = std::chrono::duration<double>(r[j].time - r[i].time).count();
        all.push_back({&r[i], &r[j], distance(r[j].pose, r[i].pose) / dt});
    }
    return all;
}

bool isHold(const std::vector<std::uint8_t>& r) {
    return r.size() >= 3 && r[0] == 'C' && r[1] < 128 && r[2] == 8;
}
// Any 'P' request counts, and a 'C' request counts with 24 in its third byte. A hold has 8 there,
// so no request is both.
bool isTarget(const std::vector<std::uint8_t>& r) {
    return !r.empty() &&
           (r[0] == 'P' || (r[0] == 'C' && r.size() >= 3 && r[1] < 128 && r[2] == 24));
}

// Owns the virtual arm, the session and the polls recorded from it. The listener adds to both
// lists under the mutex while a test runs, so tests go through taken and clear or take the lock
// themselves.
class ArmStreaming : public ::testing::Test {
protected:
    // Starts the virtual arm with its motors at kStart and opens a session on it. adjust gets the
    // setup last, so it can replace the wide stops or the pacing set here.
    void start(const std::function<void(orvsim::Setup&)>& adjust = {},
               const std::string& configFile = JORVANE_SAMPLE_CONFIG) {
        orvsim::Setup setup = orvsim::Setup::arm(6);
        for (orvsim::MotorSetup& m : setup.motors) {
            m.lowerStop = -32000;
            m.upperStop = 32000;
        }
        setup.linePacing = true;
        if (adjust) {
            adjust(setup);
        }
        sim = std::make_unique<orvsim::VirtualArm>(std::move(setup));
        sim->start();
        // Placed before the session opens, so that its first reading already finds the motors
        // here.
        for (std::size_t i = 0; i < kStart.size(); ++i) {
            sim->setEncoderPosition(static_cast<int>(i), kStart[i]);
        }
        jorvane::ArmOptions options;
        options.line = jorvane::LineAddress::device(sim->devicePath());
        options.configFile = configFile;
        options.motorKind = true;
        arm = jorvane::Arm::open(options);
        arm->setSpeedLimit(std::nullopt, kSpeedLimit);
        arm->setAccelerationLimit(std::nullopt, kAccelerationLimit);
    }

    // Every poll from here on, with the tool pose of its encoder readings.
    void record() {
        // Subscribed before the polling starts, so the first poll is not missed. States without a
        // pose are left out of both lists, which keeps equal indices on the same poll.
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
            states.push_back(s);
        });
        arm->startPolling();
    }

    void clear() {
        std::lock_guard<std::mutex> lock(mutex);
        readings.clear();
        states.clear();
    }

    // Waits at most two seconds for a hold to have gone out.
    bool held() const {
        return sim->waitForLog(
            [](const std::vector<orvsim::LogEntry>& log) {
                return std::any_of(log.begin(), log.end(),
                                   [](const orvsim::LogEntry& e) { return isHold(e.request); });
            },
            2s);
    }

    int count(bool (*kind)(const std::vector<std::uint8_t>&)) const {
        int n = 0;
        for (const orvsim::LogEntry& e : sim->log()) {
            n += kind(e.request) ? 1 : 0;
        }
        return n;
    }

    // Hands out a copy, so a test can work through it while further polls arrive.
    std::vector<Reading> taken() {
        std::lock_guard<std::mutex> lock(mutex);
        return readings;
    }

    // Waits until no motor moves in the virtual arm.
    bool atRest(std::chrono::milliseconds limit) {
        // Asks the virtual motors and not the session, so waiting adds no request to the log. It
        // is also true at once for an arm that has not begun to move.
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
        // In mm/s. The lines streamed here stay below it, and the test of refused paths asks for
        // 200 to go beyond it.
        o.toolSpeedLimit = 100.0;
        return o;
    }

    void TearDown() override {
        // Tests also call this between two runs, and the framework calls it once more at the end,
        // so each step has to work on members that are already empty. The subscription goes before
        // the session it came from, and the session before the virtual arm that answers its last
        // requests.
        clear();
        subscription = {};
        arm.reset();
        sim.reset();
    }

    std::unique_ptr<orvsim::VirtualArm> sim;
    std::unique_ptr<jorvane::Arm> arm;
    jorvane::Arm::Subscription subscription;
    std::mutex mutex;
    std::vector<Reading> readings;
    std::vector<jorvane::ArmState> states;
};

TEST_F(ArmStreaming, AStraightLineKeepsTheToolOnItAtItsSpeed) {
    start();
    record();
    for (double speed : {10.0, 40.0, 80.0}) {
        SCOPED_TRACE(speed);
        const Pose from = arm->readPose();
        Pose goal = from;
        // The goal lies 150 mm away, 75 mm in z and 129.9 mm in x. The run at 40 takes the
        // opposite signs, so the three speeds go there, back and there again along the same line.
        goal.z += (speed == 40.0 ? -150.0 : 150.0) * 0.5;
        goal.x -= (speed == 40.0 ? -150.0 : 150.0) * std::sqrt(0.75);
        const double acceleration = 400.0;
        // Drops the polls of the line before, which would otherwise count towards this one's
        // distances and speeds.
        clear();
        const jorvane::Motion motion =
            arm->moveLinear(goal, speed, acceleration, options(std::chrono::seconds(30)));
        EXPECT_EQ(motion.outcome(), jorvane::MotionOutcome::kArrived) << motion.reason();
        // A motion may count as arrived while still within its tolerance, so the motors are given
        // time to stand before the end is measured.
        ASSERT_TRUE(atRest(5s));
        const Pose end = arm->readPose();
        const std::vector<Reading> r = taken();
        ASSERT_GT(r.size(), 20u);
        double off = 0.0;
        for (const Reading& reading : r) {
            off = std::max(off, distanceToSegment(reading.pose, from, goal));
        }
        // Once the ramp is done and before the braking begins.
        const auto begin = r.front().time;
        const double ramp = speed / acceleration;
        double slowest = 1e9, fastest = 0.0;
        for (const Window& w : windows(r)) {
            // Leaves out the windows that take in a ramp. At 40 mm/s the ramp is 40 / 400 = 0.1 s,
            // so windows count from 0.2 s after the first reading and until 2 + 8 = 10 mm before
            // the goal: half the ramp's time at full speed for the braking, and 0.2 s of travel as
            // a margin.
            if (std::chrono::duration<double>(w.from->time - begin).count() < ramp + 0.1 ||
                distance(w.to->pose, goal) < speed * ramp / 2 + speed * 0.2) {
                continue;
            }
            slowest = std::min(slowest, w.speed);
            fastest = std::max(fastest, w.speed);
        }
        EXPECT_LT(off, 1.0);
        EXPECT_LT(distance(end, goal), 0.5);
        EXPECT_GT(slowest, 0.8 * speed);
        EXPECT_LT(fastest, 1.2 * speed);
    }
}

TEST_F(ArmStreaming, AFourCornerPathIsRoundedWithinItsBlendWithoutStopping) {
    start();
    record();
    const Pose from = arm->readPose();
    // A square in the x-z plane towards the base, entered along its bottom side.
    std::vector<Pose> corners;
    // Offsets from the start in mm. The first corner lies straight ahead of it in x, so the tool
    // enters the square along a side.
    for (const auto& [dx, dz] :
         {std::pair{-30.0, 0.0}, {-30.0, 60.0}, {-90.0, 60.0}, {-90.0, 0.0}}) {
        Pose p = from;
        p.x += dx;
        p.z += dz;
        corners.push_back(p);
    }
    std::vector<Pose> waypoints = corners;
    // One more point 30 mm beyond the fourth corner. Without it the path would end in that corner,
    // where the tool has to stop, and the check for a minimum speed could not hold there.
    waypoints.push_back(corners.back());
    waypoints.back().x += 30.0;
    const double speed = 30.0, blend = 10.0;
    const jorvane::Motion motion =
        arm->movePath(waypoints, blend, speed, 400.0, options(std::chrono::seconds(30)));
    EXPECT_EQ(motion.outcome(), jorvane::MotionOutcome::kArrived) << motion.reason();
    const std::vector<Reading> r = taken();
    const std::vector<Window> w = windows(r);
    for (std::size_t c = 0; c < corners.size(); ++c) {
        SCOPED_TRACE(c);
        double nearest = 1e9, slowest = 1e9;
        for (const Reading& reading : r) {
            nearest = std::min(nearest, distance(reading.pose, corners[c]));
        }
        for (const Window& window : w) {
            // Windows that begin within 20 mm of the corner. A window's speed uses the straight
            // distance between its ends, which is shorter than the rounded way, so half the path
            // speed, 15 mm/s, is asked for and not the full 30.
            if (distance(window.from->pose, corners[c]) < 2 * blend) {
                slowest = std::min(slowest, window.speed);
            }
        }
        // Passing closer than the blend distance shows that the corner was rounded no wider than
        // allowed.
        EXPECT_LT(nearest, blend);
        EXPECT_GT(nearest, 0.5);  // rounded, not visited
        EXPECT_GT(slowest, 0.5 * speed);
    }
}

TEST_F(ArmStreaming, ATrajectoryIsFollowedOnTimeWithinItsTolerances) {
    start();
    record();
    // A copy: the arm is opened again below.
    const jorvane::ArmGeometry g = arm->geometry();
    // 50 points over 5 s: joints 1 to 3 out and back, at rest at both ends.
    // Joint 2 towards rising counts, where the second run blocks it.
    const double up = g.countsOfRadians(1, g.radians(1, kStart[1]) + 0.1) > kStart[1] ? 1 : -1;
    // In radians, one per joint. up is 1 or -1 depending on which way joint 2's counts rise, so
    // its motion heads for the upper stop that the second run lowers.
    const std::vector<double> amplitude{0.3, 0.15 * up, -0.2, 0, 0, 0};
    std::vector<jorvane::motion::TrajectoryPoint> points;
    for (int k = 1; k <= 50; ++k) {
        const double t = 0.1 * k;
        jorvane::motion::TrajectoryPoint p;
        p.time = t;
        for (int i = 0; i < 6; ++i) {
            const double a = amplitude[static_cast<std::size_t>(i)];
            // (1 - cos) / 2 goes from 0 to 1 and back, so a joint starts where it stands, is
            // farthest out at 2.5 s, which is points[24], and is back at 5 s.
            p.positions.push_back(g.radians(i, kStart[static_cast<std::size_t>(i)]) +
                                  a * (1 - std::cos(2 * M_PI * t / 5.0)) / 2);
            // The derivative of the position above: a / 2 times 2 pi / 5 is a pi / 5. It is zero
            // at 5 s, so the arm ends at rest.
            p.velocities.push_back(a * M_PI / 5.0 * std::sin(2 * M_PI * t / 5.0));
        }
        points.push_back(std::move(p));
    }
    // Generous beside the bench's 0.001 rad: a shared machine may stall the stream.
    const std::vector<double> tolerances(6, 0.03);
    jorvane::MoveOptions o = options(std::chrono::seconds(20));
    // The call returns at once, and the test measures the duration itself.
    o.wait = false;
    const auto started = std::chrono::steady_clock::now();
    const jorvane::Motion motion = arm->followTrajectory(points, tolerances, o);
    ASSERT_TRUE(motion.wait(20s));
    const double took =
        std::chrono::duration<double>(std::chrono::steady_clock::now() - started).count();
    EXPECT_EQ(motion.outcome(), jorvane::MotionOutcome::kArrived) << motion.reason();
    EXPECT_NEAR(took, 5.0, 0.1 * 5.0);

    // The same with joint 2 stopped short of its way: the first point it
    // misses is named, and the arm holds there.
    TearDown();
    // The configuration and the start are the same as before, so g and the points still fit; only
    // the stop of joint 2 has moved, to 300 counts above its start.
    start([](orvsim::Setup& setup) { setup.motors[1].upperStop = kStart[1] + 300; });
    sim->clearLog();
    std::vector<double> tight = tolerances;
    // A third of the other joints' tolerance, so the blocked joint is found soon after it touches
    // its stop.
    tight[1] = 0.01;
    const jorvane::Motion stopped = arm->followTrajectory(points, tight, o);
    ASSERT_TRUE(stopped.wait(20s));
    EXPECT_EQ(stopped.outcome(), jorvane::MotionOutcome::kToleranceViolated);
    // Blocked 300 counts on, about a second in: at point 10 or a little after.
    double off = 0;
    int point = 0;
    // The reason is read as text, so its wording counts: the joint is numbered from one, index 1
    // being joint2, and the deviation comes before the point.
    ASSERT_EQ(std::sscanf(stopped.reason().c_str(), "joint2 was %lf rad from point %d", &off,
                          &point),
              2)
        << stopped.reason();
    EXPECT_GT(off, 0.01);
    EXPECT_GE(point, 9);
    EXPECT_LE(point, 14);
    EXPECT_THROW(stopped.throwIfFailed(), jorvane::ToleranceViolatedException);
    EXPECT_TRUE(held());
    ASSERT_TRUE(atRest(2s));
    // Joint 1 is farthest out at this point, 2.5 s in. By point 14, the latest accepted above, it
    // has gone about 59 % of that way, so standing below 80 % shows that the free joints were
    // stopped too.
    const std::int32_t peak = g.countsOfRadians(0, points[24].positions[0]);
    EXPECT_LT(std::abs(sim->motor(0).encoder - kStart[0]), 0.8 * std::abs(peak - kStart[0]));
}

// Whatever ends a streamed line early, the arm holds where it is instead of
// going on along it, and the stream sends no more targets.
TEST_F(ArmStreaming, EveryWayOfLeavingAStreamedLineHoldsTheArm) {
    struct Case {
        const char* name;
        // Takes the owning pointer by reference, so that a case can close the session by resetting
        // it.
        std::function<void(std::unique_ptr<jorvane::Arm>&, const jorvane::Motion&)> leave;
        jorvane::MotionOutcome outcome;
    };
    const std::vector<Case> cases{
        {"cancel", [](std::unique_ptr<jorvane::Arm>&, const jorvane::Motion& m) { m.cancel(); },
         jorvane::MotionOutcome::kCancelled},
        {"hold", [](std::unique_ptr<jorvane::Arm>& a, const jorvane::Motion&) { a->hold(); },
         jorvane::MotionOutcome::kCancelled},
        {"time limit", [](std::unique_ptr<jorvane::Arm>&, const jorvane::Motion& m) { m.wait(5s); },
         jorvane::MotionOutcome::kTimedOut},
        {"closed session",
         [](std::unique_ptr<jorvane::Arm>& a, const jorvane::Motion&) { a.reset(); },
         jorvane::MotionOutcome::kCancelled},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        start();
        const Pose from = arm->readPose();
        Pose goal = from;
        goal.x -= 150.0;
        // The line takes 150 / 40 = 3.75 s and its ramps, so both the leave after 1 s and the
        // limit at 1.5 s fall in the middle of it.
        jorvane::MoveOptions o = options(1500ms);
        o.wait = false;
        const jorvane::Motion motion = arm->moveLinear(goal, 40.0, 400.0, o);
        std::this_thread::sleep_for(1s);
        c.leave(arm, motion);
        // In the closed session case arm is already empty here; the motion still has to know its
        // outcome.
        EXPECT_TRUE(motion.wait(2s));
        EXPECT_EQ(motion.outcome(), c.outcome);
        ASSERT_TRUE(atRest(1s));
        // Counted once the arm stands and again 200 ms later. A stream still running would have
        // added targets in between.
        const int targets = count(isTarget);
        EXPECT_TRUE(held());
        std::this_thread::sleep_for(200ms);
        EXPECT_EQ(count(isTarget), targets) << "targets after the end";
        // Well short of the goal: about 40 to 60 mm along the 150.
        std::vector<std::int32_t> encoders;
        // The pose is worked out from the virtual motors and the configuration file, because after
        // a closed session there is no arm left to ask.
        for (int i = 0; i < sim->motorCount(); ++i) {
            encoders.push_back(sim->motor(i).encoder);
        }
        const jorvane::ArmGeometry geometry = jorvane::readArmGeometry(JORVANE_SAMPLE_CONFIG);
        std::vector<double> p(6);
        jorvane::makeKinematics(geometry)->forwardKinematics(p, encoders);
        // The line runs along x, so x and z are enough. More than 80 mm left means less than 70 of
        // the 150 mm were covered.
        EXPECT_GT(std::hypot(p[0] - goal.x, p[2] - goal.z), 80.0);
        TearDown();
    }
}

// The configuration's envelope caps the tool's speed: a faster line is
// refused whole before its first frame, a slower one streamed.
TEST_F(ArmStreaming, TheSafetyEnvelopeChecksEveryStreamedSampleFirst) {
    const std::string file = ::testing::TempDir() + "streaming-envelope.cfg";
    {
        // This block ends before start is called, so that the output file is closed and complete
        // when the session reads it.
        std::ifstream in(JORVANE_SAMPLE_CONFIG);
        std::ofstream out(file);
        out << in.rdbuf() << "[SAFETY]\n[ENVELOPE]\ntoolSpeed = \"30\";\n";
    }
    start({}, file);
    const Pose from = arm->readPose();
    Pose goal = from;
    goal.x -= 60.0;
    sim->clearLog();
    // 40 mm/s is below the 100 allowed by the options but above the 30 of the envelope, so the
    // refusal can come from the envelope alone. The 25 mm/s line further down passes both.
    EXPECT_THROW(arm->moveLinear(goal, 40.0, 400.0, options(10s)),
                 jorvane::safety::SafetyLimitException);
    EXPECT_EQ(count(isTarget), 0);
    EXPECT_EQ(arm->moveLinear(goal, 25.0, 400.0, options(10s)).outcome(),
              jorvane::MotionOutcome::kArrived);
    std::remove(file.c_str());
}

// Targets at 100 a second, then a jump: the newest wins, and what is sent
// stays within a short segment of where the arm is.
TEST_F(ArmStreaming, ServoFollowsTheNewestTargetAShortSegmentAhead) {
    start();
    record();
    std::vector<std::int32_t> target = kStart;
    jorvane::Motion motion;
    for (int k = 0; k < 100; ++k) {
        // 10 counts every 10 ms are about 1000 counts/s, well below the limit of 2500, so the arm
        // can keep up until the jump.
        target[0] += 10;
        target[2] -= 5;
        motion = arm->servo(target);
        std::this_thread::sleep_for(10ms);
    }
    // At the speed limit these 3000 counts take more than a second, so the stream has to spread
    // them over many targets.
    target[0] += 3000;
    EXPECT_EQ(arm->servo(target).targets(), motion.targets()) << "one stream, one motion";
    ASSERT_TRUE(sim->waitUntil(
        [&](const orvsim::VirtualArm& a) {
            return a.motor(0).encoder == target[0] && a.motor(0).velocity == 0.0;
        },
        5s));
    EXPECT_EQ(sim->motor(2).encoder, target[2]);
    // Reaching the newest target does not end a servo motion, as another may follow. It runs until
    // it is cancelled.
    EXPECT_FALSE(motion.done());
    motion.cancel();
    EXPECT_EQ(motion.outcome(), jorvane::MotionOutcome::kCancelled);

    // A period's travel at the speed limit and the braking from it, on
    // readings up to a poll old.
    const double v = kSpeedLimit * 10.0, a = kAccelerationLimit * 100.0;
    // In counts: 2500 * 0.005 = 12.5 for a period, 2500 * 2500 / 50000 = 125 for the braking and
    // 2500 * 0.03 = 75 for the age of the reading, 212.5 together. The jump sent in one piece
    // would come to about 3000.
    const double segment = v * 0.005 + v * v / (2 * a) + v * 0.03;
    double farthest = 0;
    std::lock_guard<std::mutex> lock(mutex);
    ASSERT_FALSE(states.empty());
    for (const jorvane::ArmState& s : states) {
        // A state may have no target for a motor, for instance before the first one was sent.
        if (s.motors[0].target) {
            farthest =
                std::max(farthest,
                         std::abs(static_cast<double>(*s.motors[0].target - s.motors[0].encoder)));
        }
    }
    EXPECT_LT(farthest, segment);
    EXPECT_GT(farthest, 50.0) << "the jump was streamed at its pace";
}

TEST_F(ArmStreaming, ARefusedPathSendsNothingAndADryRunMovesNothing) {
    start();
    const Pose from = arm->readPose();
    Pose far = from;
    far.x += 2000.0;
    // From here on the log shows what the refused and the planned lines ask of the arm, without
    // the reading of the start.
    sim->clearLog();
    try {
        arm->moveLinear(far, 20.0, 100.0, options(10s));
        FAIL() << "a line out of reach was streamed";
    } catch (const jorvane::motion::PathRefusedException& e) {
        // The start itself can be reached, so the refusal has to name a later sample.
        EXPECT_GT(e.refusal().sample, 0u);
        EXPECT_NE(std::string(e.what()).find("Path refused at sample"), std::string::npos);
    }
    // Faster than the tool's limit is refused before planning.
    EXPECT_THROW(arm->moveLinear(from, 200.0, 100.0, options(10s)), std::invalid_argument);

    Pose near = from;
    near.z += 30.0;
    const jorvane::motion::MotionPlan plan = arm->planLinear(near, 20.0, 100.0, options(10s));
    ASSERT_FALSE(plan.refused());
    EXPECT_NEAR(plan.samples.back().pose.z, near.z, 0.05);
    // The plan is sampled at the session's own stream period, so it shows the samples that
    // streaming would use.
    EXPECT_NEAR(plan.period, std::chrono::duration<double>(arm->streamPeriod()).count(), 1e-9);
    const jorvane::motion::MotionPlan refused = arm->planLinear(far, 20.0, 100.0, options(10s));
    EXPECT_TRUE(refused.refused());
    // A refused plan keeps the samples before the refused one: refused at sample n, it holds n of
    // them, 0 to n - 1.
    EXPECT_EQ(refused.samples.size(), refused.refusal->sample);

    EXPECT_EQ(count(isTarget), 0);
    for (const orvsim::LogEntry& e : sim->log()) {
        // Beyond the absence of targets, the whole exchange may consist of 'N' and 'D' requests
        // alone.
        EXPECT_TRUE(e.request[0] == 'N' || e.request[0] == 'D') << orvsim::describeLogEntry(e);
    }
}

// The control channel's reply: its lines before "ok".
std::vector<std::string> reply(jorvane_test::SimProcess& sim, const std::string& command) {
    std::vector<std::string> lines;
    // An empty line and an error end the reply as well as "ok" does. An error is not reported
    // here; the caller notices it by the number of lines.
    for (std::string l = sim.command(command); !l.empty() && l != "ok"; l = sim.readLine()) {
        if (l.rfind("error", 0) == 0) {
            break;
        }
        lines.push_back(l);
    }
    return lines;
}

// A host streaming servo targets is killed mid-stream: with nobody left to
// hold it, the arm comes to rest by itself, near the last target it took.
TEST(ServoHost, AKilledHostLeavesTheArmAtRestNearItsLastTarget) {
    // The process id keeps the links of test runs going on at the same time apart.
    const std::string link = ::testing::TempDir() + "servo-host-" + std::to_string(::getpid());
    // The virtual arm runs as a process of its own here, so that it lives on when the host is
    // killed.
    jorvane_test::SimProcess sim(ORVANE_SIM_PATH,
                                 {"--config", JORVANE_SAMPLE_CONFIG, "--link", link, "--pace"});
    sim.waitForDevice();
    for (std::size_t i = 0; i < kStart.size(); ++i) {
        sim.command("position " + std::to_string(i) + " " + std::to_string(kStart[i]));
    }
    // Where the virtual arm's stops let each motor stand.
    const auto readStatus = [&sim](std::vector<std::int32_t>& encoders, bool& moving) {
        // ASSERT needs a function that returns nothing, so the results go out through the
        // references.
        const std::vector<std::string> status = reply(sim, "status");
        ASSERT_EQ(status.size(), kStart.size());
        encoders.clear();
        moving = false;
        for (const std::string& line : status) {
            int motor = 0, slave = 0, code = 0, encoder = 0;
            ASSERT_EQ(std::sscanf(line.c_str(), "motor %d slave %d status %d encoder %d", &motor,
                                  &slave, &code, &encoder),
                      4)
                << line;
            encoders.push_back(encoder);
            // One motor that is not at rest is enough to call the arm moving.
            moving = moving || code != orvsim::kStatusAtRest;
        }
    };
    std::vector<std::int32_t> begin;
    bool moving = false;
    readStatus(begin, moving);
    ASSERT_FALSE(moving);
    // Carries the index of each target from the host to this test, which could not learn otherwise
    // how far the host had come.
    int accepted[2];
    ASSERT_EQ(::pipe(accepted), 0);
    const pid_t host = ::fork();
    // The child process plays the host. It has to leave through _exit, or it would go on into the
    // checks below as a second copy of the test.
    if (host == 0) {
        ::close(accepted[0]);
        jorvane::ArmOptions options;
        options.line = jorvane::LineAddress::device(link);
        options.configFile = JORVANE_SAMPLE_CONFIG;
        options.motorKind = true;
        auto arm = jorvane::Arm::open(options);
        arm->setSpeedLimit(std::nullopt, kSpeedLimit);
        arm->setAccelerationLimit(std::nullopt, kAccelerationLimit);
        arm->startPolling();
        // Joint 1 at 1000 counts/s, joint 3 at 500, for at most ten seconds.
        std::vector<std::int32_t> target = begin;
        for (int k = 1; k < 1000; ++k) {
            target[0] += 10;
            target[2] -= 5;
            arm->servo(target);
            const int index = k;
            // Written after servo has returned, so an index stands for a target the session has
            // taken. A write this small goes into the pipe whole.
            if (::write(accepted[1], &index, sizeof index) != sizeof index) {
                break;
            }
            std::this_thread::sleep_for(10ms);
        }
        ::_exit(0);
    }
    ::close(accepted[1]);
    // Killed once it has streamed for about a second.
    int last = 0;
    // Index 100 is reached after 100 steps of 10 ms, about one second.
    for (int index = 0; last < 100;) {
        pollfd p{accepted[0], POLLIN, 0};
        // Waits at most 10 s for each index, so a host that hangs fails the test instead of
        // blocking it.
        ASSERT_EQ(::poll(&p, 1, 10000), 1) << "the host streams nothing";
        ASSERT_EQ(::read(accepted[0], &index, sizeof index), static_cast<ssize_t>(sizeof index));
        last = index;
    }
    ::kill(host, SIGKILL);
    const auto killed = std::chrono::steady_clock::now();
    ::waitpid(host, nullptr, 0);
    // Collects what the host wrote before it died. The read ends with 0 bytes because this process
    // has closed its own writing end and the child is gone. The host may have been killed between
    // servo and write, so the arm can have received one target more than last tells.
    for (int index = 0; ::read(accepted[0], &index, sizeof index) == sizeof index;) {
        last = index;
    }
    ::close(accepted[0]);

    // At rest: every motor holding (88) and its encoder unchanged since the last look.
    std::vector<std::int32_t> encoders, before;
    std::chrono::steady_clock::time_point rest;
    for (;;) {
        readStatus(encoders, moving);
        // A single look could fall between two movements, so rest takes two looks in a row with
        // equal encoders and no motor moving. On the first look before is empty, so it cannot end
        // the loop.
        if (!moving && encoders == before) {
            break;
        }
        if (moving || before.empty() || encoders != before) {
            // Moves on with each look that still shows a change. With changes seen at 5 and 10 ms
            // and none at 15, rest stays at 10 ms.
            rest = std::chrono::steady_clock::now();
        }
        before = encoders;
        ASSERT_LT(std::chrono::steady_clock::now() - killed, 5s) << "the arm does not come to rest";
        std::this_thread::sleep_for(5ms);
    }
    EXPECT_LT(rest - killed, 200ms);

    // Rebuilds the target with index last the way the host counted it up: for 100 that is 1000
    // counts on for joint 1 and 500 back for joint 3.
    std::vector<std::int32_t> target = begin;
    target[0] += 10 * last;
    target[2] -= 5 * last;
    const jorvane::ArmGeometry geometry = jorvane::readArmGeometry(JORVANE_SAMPLE_CONFIG);
    // The host's session died with its process, so the model is made anew from the same
    // configuration file.
    const auto kinematics = jorvane::makeKinematics(geometry);
    std::vector<double> at(6), wanted(6);
    kinematics->forwardKinematics(at, encoders);
    kinematics->forwardKinematics(wanted, target);
    // Compared as tool positions, so the limit of 5 is in mm and covers all joints at once.
    EXPECT_LT(std::hypot(at[0] - wanted[0], at[1] - wanted[1], at[2] - wanted[2]), 5.0);
    // last is at least 100, so joint 1 was sent 1000 counts or more. Without this check an arm
    // that had stood still could pass the test for rest.
    EXPECT_GT(encoders[0], begin[0] + 900) << "the stream moved the arm";
}

}  // namespace
