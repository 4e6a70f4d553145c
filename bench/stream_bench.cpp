// Streamed motions of the arm session against the virtual arm on a line
// paced at 57600 bit/s, measured from every poll's encoder readings through
// the library's forward kinematics:
//   lines      150 mm at 10, 40 and 80 mm/s: farthest from the line, end
//              error, speed along the line after the ramp against the profile
//   fastest    the fastest 150 mm line within 1 mm of the line, and what
//              stops a faster one
//   path       a four-corner path with 10 mm blends: nearest each corner,
//              slowest through a corner against the commanded speed
//   trajectory 50 points over 5 s: each joint's worst distance from each
//              point within a poll period of its time, the end against 5 s
//   servo      100 targets a second: target to its first frame on the line,
//              p50 and p99, beside the poll period
// Joint limits 2500 counts/s and 25000 counts/s^2 (the sample files' are far
// slower). Real time: a run of all four arms takes about four minutes.
//
//   build/bench/stream_bench [model ...]   (Orvane6RG Orvane6RT Orvane6W Orvane5W)

#include <algorithm>
#include <array>
#include <chrono>
#include <cmath>
#include <cstdio>
#include <cstring>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "jorvane/arm/Arm.h"
#include "motion/PlannerArms.h"
#include "sim/VirtualArm.h"
#include "support/ToolPoint.h"

namespace {

using namespace std::chrono_literals;
using Clock = std::chrono::steady_clock;
using jorvane::Pose;

// The constructor hands this to setSpeedLimit and the next one to setAccelerationLimit. They are
// set on the session, apart from kTestLimits, which goes into the description that start_ is
// chosen from.
constexpr std::int16_t kSpeedLimit = 250;
constexpr std::uint8_t kAccelerationLimit = 250;
constexpr double kLineLength = 150.0;
// Ten bits a character makes 5760 characters a second. servo() divides a frame's length by this to
// find when the frame began.
constexpr double kCharactersPerSecond = 57600.0 / 10.0;

// One polled state as the callback copied it. The radians stand in the order of the state's
// motors, so index i is the same joint as in start_ and in a trajectory point's positions.
struct Reading {
    Clock::time_point time;
    Pose pose;
    std::vector<double> radians;
};

using jorvane_test::distance;
using jorvane_test::distanceToSegment;

double seconds(Clock::duration d) { return std::chrono::duration<double>(d).count(); }

double percentile(std::vector<double> values, double p) {
    if (values.empty()) {
        return std::nan("");
    }
    std::sort(values.begin(), values.end());
    return values[static_cast<std::size_t>(p * static_cast<double>(values.size() - 1))];
}

// Runs one virtual arm and one arm session on it, and measures motions from what the session
// polls. The subscription's callback appends to readings_ under mutex_, while the measuring
// methods clear and copy it under the same lock. Each measurement starts with home(), so its start
// does not depend on the motion before it.
class Bench {
public:
    // The order matters: the virtual arm must run before its device path is opened, and the
    // subscription is in place before polling starts, so no early state is missed. With groupMove
    // false, motorKind stays unset.
    explicit Bench(const motiontest::PlannerCase& c, bool groupMove = true)
        : file_(std::string(JORVANE_SAMPLE_CONFIG_DIR) + "/" + c.file) {
        const jorvane::motion::ArmDescription description =
            motiontest::sampleArm(c.file, motiontest::kTestLimits);
        start_ = motiontest::roomyPosition(description);
        orvsim::Setup setup = orvsim::Setup::arm(static_cast<int>(description.joints.size()));
        // Wide stops, just inside the 16-bit range, keep the virtual motors' end stops out of the
        // measured motions.
        for (orvsim::MotorSetup& m : setup.motors) {
            m.lowerStop = -32000;
            m.upperStop = 32000;
        }
        setup.linePacing = true;
        sim_ = std::make_unique<orvsim::VirtualArm>(setup);
        sim_->start();
        jorvane::ArmOptions options;
        options.line = jorvane::LineAddress::device(sim_->devicePath());
        options.configFile = file_;
        if (groupMove) {
            options.motorKind = true;  // known: the group move 'P' carries motors 1 to 5
        }
        arm_ = jorvane::Arm::open(options);
        arm_->setSpeedLimit(std::nullopt, kSpeedLimit);
        arm_->setAccelerationLimit(std::nullopt, kAccelerationLimit);
        // The radians are gathered before the lock is taken, so it is held only for the append. A
        // state without a pose is still stored, with a default Pose, so that readings_ has one
        // entry per callback and the gaps counted in servo() stay true.
        subscription_ = arm_->subscribe([this](const jorvane::ArmState& s) {
            std::vector<double> radians;
            for (const jorvane::MotorState& m : s.motors) {
                radians.push_back(m.radians);
            }
            std::lock_guard<std::mutex> lock(mutex_);
            readings_.push_back({s.time, s.pose ? Pose::of(*s.pose) : Pose{}, radians});
        });
        arm_->startPolling();
    }
    // The callback uses readings_ and mutex_, which are declared last and would therefore be
    // destroyed first. Dropping the subscription and the session here ends its use of them in
    // time. The virtual arm goes last because the session has its device open.
    ~Bench() {
        subscription_ = {};
        arm_.reset();
        sim_.reset();
    }

    // Puts the arm at start_ by writing the simulator's encoders, not by driving there. hold()
    // comes first so that an earlier motion does not go on commanding. The pause gives polling
    // time to see the new position before anything is planned from it.
    void home() {
        arm_->hold();
        for (std::size_t i = 0; i < start_.size(); ++i) {
            sim_->setEncoderPosition(static_cast<int>(i), start_[i]);
        }
        std::this_thread::sleep_for(100ms);
    }

    // Shared by the plan and the move, so both are checked against the same limits. With wait off,
    // the move call returns while the arm is still moving, and run() does the waiting. The tool
    // limit of 1000 mm/s lies above the 600 mm/s at which lines() gives up.
    jorvane::MoveOptions options() const {
        jorvane::MoveOptions o;
        o.tolerance = 5;
        o.toolSpeedLimit = 1000.0;
        o.timeLimit = 60s;
        o.wait = false;
        return o;
    }

    // The caller starts the motion in the argument, so it is already under way here. Clearing
    // drops what was polled before it, which leaves the first reading close to the start; line()
    // counts the ramp from there. The result is a copy because polling goes on appending.
    std::vector<Reading> run(const jorvane::Motion& motion) {
        {
            std::lock_guard<std::mutex> lock(mutex_);
            readings_.clear();
        }
        motion.wait(60s);
        std::this_thread::sleep_for(300ms);  // the last readings at rest
        std::lock_guard<std::mutex> lock(mutex_);
        return readings_;
    }

    // The distances are in mm and speedError is a fraction, so 0.05 prints as 5 %. The three
    // figures mean something only when refused is false.
    struct Line {
        bool refused = false;
        std::string why;
        double off = 0, end = 0, speedError = 0;
    };

    // The tool's accelerations: the ramp no longer than 30 mm.
    static double accelerationFor(double speed) { return std::max(200.0, speed * speed / 60.0); }

    // Only the position moves, and the rest of the pose is kept. direction_ must have length 1 for
    // the line to be 150 mm long.
    Pose goalFrom(const Pose& from) const {
        Pose goal = from;
        goal.x += kLineLength * direction_[0];
        goal.y += kLineLength * direction_[1];
        goal.z += kLineLength * direction_[2];
        return goal;
    }

    // The first of a few directions in which an 80 mm/s line passes the checks.
    std::string chooseDirection() {
        // Gives the diagonals length 1, as 0.5 + 0.5 = 1.
        const double r = std::sqrt(0.5);
        const std::vector<std::array<double, 3>> candidates{{-1, 0, 0}, {-r, 0, r}, {-r, 0, -r},
                                                            {0, 1, 0},  {0, 0, 1},  {0, 0, -1},
                                                            {1, 0, 0}};
        home();
        const Pose from = arm_->readPose();
        // Planning moves nothing, so one home() serves all candidates. If each is refused, the
        // last one stays in direction_, and line() then reports the refusal.
        for (const auto& d : candidates) {
            direction_ = d;
            if (!arm_->planLinear(goalFrom(from), 80.0, accelerationFor(80.0), options()).refused()) {
                break;
            }
        }
        char text[80];
        std::snprintf(text, sizeof text, "(%.2f, %.2f, %.2f)", direction_[0], direction_[1],
                      direction_[2]);
        return text;
    }

    // Plans first with the same arguments as the move, so a refusal comes back as a result with
    // its reason and the arm stays where it is.
    Line line(double speed) {
        home();
        const Pose from = arm_->readPose();
        const Pose goal = goalFrom(from);
        const double acceleration = accelerationFor(speed);
        Line result;
        const jorvane::motion::MotionPlan plan =
            arm_->planLinear(goal, speed, acceleration, options());
        if (plan.refused()) {
            result.refused = true;
            result.why = plan.refusal->message;
            return result;
        }
        const std::vector<Reading> r = run(arm_->moveLinear(goal, speed, acceleration, options()));
        for (const Reading& reading : r) {
            result.off = std::max(result.off, distanceToSegment(reading.pose, from, goal));
        }
        // run() waits on after the motion, so the last reading is of the arm at rest.
        result.end = distance(r.back().pose, goal);
        // The ramp's time in seconds, then the braking distance in mm. At 80 mm/s the acceleration
        // is 200 mm/s^2, so 0.4 s and 16 mm; at 600 mm/s it is 6000 mm/s^2, so 0.1 s and 30 mm.
        const double ramp = speed / acceleration;
        const double brake = speed * ramp / 2;
        // Over windows of 250 ms: shorter ones measure the encoders' counts.
        for (std::size_t i = 0, j = 0; i < r.size(); ++i) {
            // j never steps back, since the readings are in order of time, so the whole scan is
            // one pass. Once j runs off the end, no later i can have a full window either.
            while (j < r.size() && r[j].time - r[i].time < 250ms) {
                ++j;
            }
            if (j == r.size()) {
                break;
            }
            // Leaves out windows that start in the ramp or end in the braking, each with 50 ms to
            // spare. At 80 mm/s that means starting before 0.45 s, or ending within 20 mm of the
            // goal.
            if (seconds(r[i].time - r.front().time) < ramp + 0.05 ||
                distance(r[j].pose, goal) < brake + 0.05 * speed) {
                continue;
            }
            const double v = distance(r[j].pose, r[i].pose) / seconds(r[j].time - r[i].time);
            result.speedError = std::max(result.speedError, std::abs(v - speed) / speed);
        }
        return result;
    }

    // chooseDirection() has to run before the first line(), as it sets the direction for all the
    // lines here and for main's second Bench.
    void lines() {
        std::printf("  150 mm lines towards %s, the ramp at most 30 mm\n",
                    chooseDirection().c_str());
        for (double speed : {10.0, 40.0, 80.0}) {
            const Line l = line(speed);
            if (l.refused) {
                std::printf("  line %3.0f mm/s: refused: %s\n", speed, l.why.c_str());
            } else {
                std::printf(
                    "  line %3.0f mm/s: off the line %.3f mm, end %.3f mm, speed within "
                    "%.1f %% of the profile\n",
                    speed, l.off, l.end, 100 * l.speedError);
            }
        }
        double fastest = 0, fastestOff = 0;
        std::string stop;
        // Stops at the first speed that is refused or strays by more than 1 mm, so faster ones are
        // not tried. fastest stays 0 if 80 mm/s already fails, and stop stays empty if 600 mm/s
        // still passes.
        for (double speed = 80.0; speed <= 600.0; speed += 10.0) {
            const Line l = line(speed);
            if (l.refused) {
                stop = "refused at " + std::to_string(static_cast<int>(speed)) + " mm/s: " + l.why;
                break;
            }
            if (l.off > 1.0) {
                char text[120];
                std::snprintf(text, sizeof text, "%.0f mm/s leaves the line by %.2f mm", speed,
                              l.off);
                stop = text;
                break;
            }
            fastest = speed;
            fastestOff = l.off;
        }
        std::printf("  fastest line within 1 mm: %.0f mm/s, %.3f mm off the line (%s)\n", fastest,
                    fastestOff, stop.c_str());
    }

    void path() {
        home();
        const Pose from = arm_->readPose();
        // The corners of an 80 by 80 mm square at the start's height. The start is the middle of
        // one side, so the first and last legs are 40 mm. It is added as the last waypoint but not
        // as a corner, because the path ends there.
        std::vector<Pose> corners;
        for (const auto& [dx, dy] :
             {std::pair{0.0, 40.0}, {-80.0, 40.0}, {-80.0, -40.0}, {0.0, -40.0}}) {
            Pose p = from;
            p.x += dx;
            p.y += dy;
            corners.push_back(p);
        }
        std::vector<Pose> waypoints = corners;
        waypoints.push_back(from);
        const double speed = 30.0, blend = 10.0;
        const jorvane::motion::MotionPlan plan =
            arm_->planPath(waypoints, blend, speed, 400.0, options());
        if (plan.refused()) {
            std::printf("  path: refused: %s\n", plan.refusal->message.c_str());
            return;
        }
        const std::vector<Reading> r =
            run(arm_->movePath(waypoints, blend, speed, 400.0, options()));
        // nearest is the closest approach to a corner, taken for the corner where it is largest.
        // slowest is the minimum over all corners.
        double nearest = 0, slowest = 1e9;
        for (const Pose& corner : corners) {
            double n = 1e9;
            for (const Reading& reading : r) {
                n = std::min(n, distance(reading.pose, corner));
            }
            nearest = std::max(nearest, n);
            for (std::size_t i = 0, j = 0; i < r.size(); ++i) {
                while (j < r.size() && r[j].time - r[i].time < 100ms) {
                    ++j;
                }
                // Only windows starting within 20 mm of a corner count. Start and end lie 40 mm
                // from the nearest corner and the ramp takes about 1 mm, so standstill there does
                // not pass for slowness. The speed is the chord over the time, which reads a
                // little low where the path bends.
                if (j < r.size() && distance(r[i].pose, corner) < 2 * blend) {
                    slowest = std::min(slowest, distance(r[j].pose, r[i].pose) /
                                                    seconds(r[j].time - r[i].time));
                }
            }
        }
        std::printf(
            "  path 30 mm/s, 10 mm blends: corners passed within %.2f mm at worst, "
            "slowest through a corner %.0f %% of the speed\n",
            nearest, 100 * slowest / speed);
    }

    void trajectory() {
        home();
        const jorvane::ArmGeometry& g = arm_->geometry();
        const int motors = static_cast<int>(start_.size());
        std::vector<jorvane::motion::TrajectoryPoint> points;
        for (int k = 1; k <= 50; ++k) {
            jorvane::motion::TrajectoryPoint p;
            p.time = 0.1 * k;
            for (int i = 0; i < motors; ++i) {
                // The first three joints swing out and back, the others hold. The offset is 0 at 0
                // s, 0.075 rad at 1.25 s, 0.15 rad at 2.5 s and 0 again at 5 s, with no speed at
                // either end.
                const double a = i < 3 ? 0.15 : 0.0;
                p.positions.push_back(g.radians(i, start_[static_cast<std::size_t>(i)]) +
                                      a * (1 - std::cos(2 * M_PI * p.time / 5.0)) / 2);
            }
            points.push_back(std::move(p));
        }
        const jorvane::motion::MotionPlan plan = arm_->planTrajectory(points, options());
        if (plan.refused()) {
            std::printf("  trajectory: refused: %s\n", plan.refusal->message.c_str());
            return;
        }
        const double period = plan.period;
        {
            std::lock_guard<std::mutex> lock(mutex_);
            readings_.clear();
        }
        // Does the work of run() by hand, because the points' times are compared with readings
        // counted from this instant, taken just before the call.
        const Clock::time_point started = Clock::now();
        const jorvane::Motion motion = arm_->followTrajectory(points, {}, options());
        motion.wait(30s);
        const double took = seconds(Clock::now() - started);
        std::this_thread::sleep_for(200ms);
        std::vector<Reading> r;
        {
            std::lock_guard<std::mutex> lock(mutex_);
            r = readings_;
        }
        double worst = 0;
        for (const jorvane::motion::TrajectoryPoint& p : points) {
            for (int i = 0; i < motors; ++i) {
                // Each joint picks its own best reading within one period of the point's time. If
                // no reading falls there, 1e9 remains and shows up in the result.
                double best = 1e9;
                for (const Reading& reading : r) {
                    if (std::abs(seconds(reading.time - started) - p.time) <= period) {
                        best =
                            std::min(best, std::abs(reading.radians[static_cast<std::size_t>(i)] -
                                                    p.positions[static_cast<std::size_t>(i)]));
                    }
                }
                worst = std::max(worst, best);
            }
        }
        std::printf(
            "  trajectory 50 points over 5 s: every joint within %.4f rad of every point "
            "(+-%.0f ms), ended %s after %.3f s (%.1f %% late)\n",
            worst, period * 1000, jorvane::outcomeName(motion.outcome()), took,
            100 * (took - 5.0) / 5.0);
    }

    void servo() {
        home();
        // Cleared after home(), so that frames from before the first target are not matched.
        sim_->clearLog();
        {
            std::lock_guard<std::mutex> lock(mutex_);
            readings_.clear();
        }
        std::vector<std::int32_t> target = start_;
        std::vector<Clock::time_point> calls;
        jorvane::Motion motion;
        Clock::time_point next = Clock::now();
        // 300 targets in 3 s. Motor 0 goes 800 counts/s and motor 2 400 counts/s the other way.
        // Sleeping until a fixed next time keeps the rate from drifting with the length of the
        // servo() calls.
        for (int k = 0; k < 300; ++k) {
            target[0] += 8;
            target[2] -= 4;
            calls.push_back(Clock::now());
            motion = arm_->servo(target, options());
            next += 10ms;
            std::this_thread::sleep_until(next);
        }
        std::this_thread::sleep_for(200ms);
        motion.cancel();
        // Each target frame: when it began on the line, and when its last
        // byte was in (the virtual arm's decode time).
        std::vector<std::pair<Clock::time_point, Clock::time_point>> frames;
        for (const orvsim::LogEntry& e : sim_->log()) {
            const std::vector<std::uint8_t>& r = e.request;
            // The group move or a single motor's 'C'. The length is tested first, so that r[1] and
            // r[2] exist.
            const bool isTarget =
                !r.empty() &&
                (r[0] == 'P' || (r[0] == 'C' && r.size() >= 3 && r[1] < 128 && r[2] == 24));
            if (isTarget) {
                // The log has only the end of a frame, so its start is reckoned back: a 13-byte
                // request counts as 18 characters, or 3.1 ms.
                const auto lineTime = std::chrono::duration_cast<Clock::duration>(
                    std::chrono::duration<double>((r.size() + 5) / kCharactersPerSecond));
                frames.emplace_back(e.time - lineTime, e.time);
            }
        }
        // A frame that began before the call cannot carry its target.
        std::vector<double> latencies;
        // Calls and frames both run forward in time, so f only advances. It stays on a frame that
        // several calls share: for calls at 0, 10 and 20 ms and a frame from 22 to 25 ms, the
        // latencies are 25, 15 and 5 ms. Calls after the last frame give none.
        std::size_t f = 0;
        for (const Clock::time_point call : calls) {
            while (f < frames.size() && frames[f].first < call) {
                ++f;
            }
            if (f == frames.size()) {
                break;
            }
            latencies.push_back(seconds(frames[f].second - call));
        }
        std::vector<double> gaps;
        {
            std::lock_guard<std::mutex> lock(mutex_);
            for (std::size_t i = 1; i < readings_.size(); ++i) {
                gaps.push_back(seconds(readings_[i].time - readings_[i - 1].time));
            }
        }
        // With fewer than two readings there are no gaps, and the mean stays 0 without a division.
        double mean = 0;
        for (double g : gaps) {
            mean += g / static_cast<double>(gaps.size());
        }
        const double p99 = percentile(latencies, 0.99);
        const double period = std::chrono::duration<double>(arm_->streamPeriod()).count();
        std::printf(
            "  servo 100 targets/s: target to its first frame p50 %.1f ms, p99 %.1f ms; "
            "p99 / stream period %.2f; poll period while streaming %.1f ms\n",
            1000 * percentile(latencies, 0.5), 1000 * p99, p99 / period, 1000 * mean);
    }

    // Lets a second Bench drive the same line as the first without searching again, so that their
    // figures compare.
    void setDirection(const std::array<double, 3>& d) { direction_ = d; }
    const std::array<double, 3>& direction() const { return direction_; }

    std::chrono::microseconds period() const { return arm_->streamPeriod(); }

private:
    std::string file_;
    std::vector<std::int32_t> start_;
    std::array<double, 3> direction_{-1, 0, 0};
    // Declared before arm_, so that it outlives the session by default too.
    std::unique_ptr<orvsim::VirtualArm> sim_;
    std::unique_ptr<jorvane::Arm> arm_;
    jorvane::Arm::Subscription subscription_;
    std::mutex mutex_;
    std::vector<Reading> readings_;
};

}  // namespace

// Measures the chosen models one after another, each with a new Bench. A name that matches no
// sample arm is passed over silently.
int main(int argc, char** argv) {
    for (const motiontest::PlannerCase& c : motiontest::allSampleArms()) {
        bool wanted = argc < 2;
        for (int i = 1; i < argc; ++i) {
            wanted = wanted || c.model == argv[i];
        }
        if (!wanted) {
            continue;
        }
        Bench bench(c);
        std::printf("%s (stream period %.0f ms)\n", c.model.c_str(),
                    std::chrono::duration<double, std::milli>(bench.period()).count());
        bench.lines();
        {
            // The same 80 mm/s line sent a 'C' per motor, the motor kind unknown.
            Bench each(c, false);
            // Needs lines() to have run on the first Bench, which is where its direction is
            // chosen.
            each.setDirection(bench.direction());
            const Bench::Line l = each.line(80.0);
            std::printf(
                "  line  80 mm/s, a 'C' per motor (stream period %.0f ms): off the line "
                "%.3f mm, speed within %.1f %%\n",
                std::chrono::duration<double, std::milli>(each.period()).count(), l.off,
                100 * l.speedError);
        }
        bench.path();
        bench.trajectory();
        bench.servo();
        // Shows an arm's results as soon as it is done, even when the output goes to a pipe or
        // file.
        std::fflush(stdout);
    }
}
