// Streamed motions of the session: planned lines, paths and trajectories,
// and servo, sent by a thread of the session one set of targets a stream
// period while the polls go on.

#include <algorithm>
#include <cmath>
#include <condition_variable>
#include <cstdio>
#include <limits>
#include <mutex>
#include <stdexcept>
#include <string>
#include <thread>
#include <utility>
#include <vector>

#include "arm/ArmCore.h"
#include "jorvane/arm/Arm.h"
#include "jorvane/common/Exception.h"
#include "jorvane/kinematics/NoKinematicsModelException.h"
#include "jorvane/motion/ServoLimiter.h"
#include "jorvane/robot/MotorRecords.h"
#include "jorvane/transport/CommandTable.h"

namespace jorvane {

using detail::ArmCore;
using detail::LineHold;
using Priority = detail::ArmCore::Priority;

namespace {

using namespace std::chrono_literals;

// The line as the arm's master takes it: 57600 bit/s, 10 bits a character.
constexpr double kCharactersPerSecond = 57600.0 / 10.0;
// The frame's header and CRC around the command bytes; the answer's CRC.
constexpr int kFrameBytes = 5;
constexpr int kAnswerCrcBytes = 2;
// What an answer waits on the arm's side before it leaves.
constexpr double kTurnaroundSeconds = 0.001;
// Room beside the line's own time, so that the poller gets its share.
constexpr double kPeriodMargin = 1.2;
// The group move 'P' carries motors 1 to 5.
constexpr int kGroupMoveMotors = 5;
// Command codes whose lengths give the line time of one period: a single target, the group move,
// and the read of all motors.
constexpr std::uint8_t kTargetCode = 'C';
constexpr std::uint8_t kGroupMoveCode = 'P';
constexpr std::uint8_t kReadAllCode = 'N';
// A servo stream steps its commanded motion in steps this long, at most one
// ahead of the clock, so that a new target goes out at once.
constexpr auto kServoStep = 5ms;

// Seconds one command and its answer keep the line busy. A command of 9 bytes with an empty answer
// takes (9 + 5 + 0 + 2) / 5760 + 0.001, about 3.8 ms.
double exchangeSeconds(std::uint8_t code) {
    const CommandLength length = commandLengthOf(code);
    return (length.send + kFrameBytes + length.answer + kAnswerCrcBytes) / kCharactersPerSecond +
           kTurnaroundSeconds;
}

// The group move sends each motor's speed limit of its kind: only once the
// kind is known, and only when it carries all of motors 1 to 5.
bool usesGroupMove(const COrvBase& base, const std::vector<int>& motors) {
    if (!base.motorKindKnown() || base.motorCount() < kGroupMoveMotors) {
        return false;
    }
    // Looks for each of the five in the list, in whatever order it has them. Further motors in the
    // list do not rule the group move out; they get frames of their own.
    for (int m = 0; m < kGroupMoveMotors; ++m) {
        if (std::find(motors.begin(), motors.end(), m) == motors.end()) {
            return false;
        }
    }
    return true;
}

std::vector<int> firstMotors(int count) {
    std::vector<int> motors;
    for (int i = 0; i < count; ++i) {
        motors.push_back(i);
    }
    return motors;
}

// NaN and infinity are refused as well; a comparison with 0 alone would let both through.
void requirePositive(double value, const char* what) {
    if (!std::isfinite(value) || value <= 0) {
        throw std::invalid_argument(std::string(what) + " must be above 0");
    }
}

motion::Pose plannerPose(const Pose& p) { return {p.x, p.y, p.z, p.phi, p.theta, p.psi}; }

// Takes the first motors of the sample's encoders; the count must not exceed what the sample
// holds.
std::vector<std::int32_t> encodersOf(const motion::Sample& sample, int motors) {
    return {sample.encoders.begin(), sample.encoders.begin() + motors};
}

double seconds(SteadyClock::duration d) { return std::chrono::duration<double>(d).count(); }

// Each point of a trajectory against the polls within one period of its
// time: the closest each joint came. Fed from the session's listener (the
// polling thread), judged by the stream's thread.
class ToleranceCheck {
public:
    // The distances start at infinity, which marks a point no poll has reached yet. They are sized
    // from the members, not the moved-from arguments, which works because points_ and tolerances_
    // are declared before closest_. The geometry is kept by reference and must outlive the check.
    ToleranceCheck(const ArmGeometry& geometry, std::vector<motion::TrajectoryPoint> points,
                   std::vector<double> tolerances, double window)
        : geometry_(geometry),
          points_(std::move(points)),
          tolerances_(std::move(tolerances)),
          window_(window),
          closest_(points_.size(), std::vector<double>(tolerances_.size(),
                                                       std::numeric_limits<double>::infinity())) {}

    // Runs on the polling thread, so it only stores the state; the judging is left to the stream's
    // thread.
    void add(const ArmState& state) {
        std::lock_guard<std::mutex> lock(mutex_);
        pending_.push_back(state);
    }

    // The first point whose window has closed with a joint beyond its
    // tolerance, as a sentence; "" while none. done: every window has closed.
    std::string judge(SteadyClock::time_point started, bool& done) {
        std::vector<ArmState> states;
        {
            std::lock_guard<std::mutex> lock(mutex_);
            // Takes all waiting polls at once, so that the lock is free while they are judged and
            // the polling thread is not held up.
            states.swap(pending_);
        }
        for (const ArmState& s : states) {
            // Polls taken before the motion began say nothing about its points.
            if (s.time < started) {
                continue;
            }
            const double t = seconds(s.time - started);
            // Closes windows in order, up to the first that is still open, so the points must be
            // sorted by time. With a window of 0.05 s, a point at 1.00 s stays open for a poll at
            // 1.04 s and is closed by one at 1.06 s.
            for (; next_ < points_.size(); ++next_) {
                if (t <= points_[next_].time + window_) {
                    break;
                }
                // A window no poll fell in takes the first poll after it.
                const std::string failure = closeWindow(next_, s);
                if (!failure.empty()) {
                    return failure;
                }
            }
            // Windows can overlap, so one poll may count for several points. All points still open
            // are looked at, not just the next.
            for (std::size_t j = next_; j < points_.size(); ++j) {
                if (std::abs(t - points_[j].time) <= window_) {
                    take(j, s);
                }
            }
        }
        // A window closes only when a poll later than it arrives, so this turns true some time
        // after the last point, not at it.
        done = next_ == points_.size();
        return "";
    }

private:
    // Keeps the smallest distance of each joint on its own: the best values of two joints may come
    // from different polls.
    void take(std::size_t point, const ArmState& s) {
        for (std::size_t i = 0; i < tolerances_.size() && i < s.motors.size(); ++i) {
            const double off = std::abs(s.motors[i].radians - points_[point].positions[i]);
            closest_[point][i] = std::min(closest_[point][i], off);
        }
    }

    std::string closeWindow(std::size_t point, const ArmState& after) {
        // The first joint stands for the whole point, since a poll updates the joints together.
        // This needs at least one tolerance, and the check is only built when there is one.
        if (std::isinf(closest_[point][0])) {
            take(point, after);
        }
        for (std::size_t i = 0; i < tolerances_.size(); ++i) {
            const double off = closest_[point][i];
            // A distance equal to the tolerance passes. A joint still at infinity, because no poll
            // contained it, fails.
            if (off > tolerances_[i]) {
                char text[200];
                std::snprintf(text, sizeof text,
                              "%s was %.4f rad from point %zu (at %.3f s), beyond its tolerance of "
                              "%.4f rad",
                              geometry_.jointName(static_cast<int>(i)).c_str(), off, point + 1,
                              points_[point].time, tolerances_[i]);
                return text;
            }
        }
        return "";
    }

    const ArmGeometry& geometry_;
    std::vector<motion::TrajectoryPoint> points_;
    std::vector<double> tolerances_;
    double window_;
    std::vector<std::vector<double>> closest_;
    // First point whose window is still open. This and closest_ belong to the stream's thread
    // alone and need no lock.
    std::size_t next_ = 0;
    // Guards pending_, the one member both threads touch.
    std::mutex mutex_;
    std::vector<ArmState> pending_;
};

}  // namespace

ToleranceViolatedException::ToleranceViolatedException(const std::string& message)
    : Exception(message, -73) {}

namespace detail {

// What the session shares with its single streaming thread. A start takes startMutex for its whole
// length and takes mutex inside it for short spells. The thread itself uses mutex but not
// startMutex, so a start can wait for the old thread to end.
struct Streamer {
    std::mutex startMutex;  // one start at a time
    std::mutex mutex;       // what follows
    std::condition_variable wake;
    std::thread thread;
    // Tells the thread to end. It stays set until the thread has been joined, and is then cleared
    // for the next stream.
    bool stop = false;
    // The servo stream running now, and its newest target.
    std::shared_ptr<Motion::Record> servoRecord;
    // A newer target overwrites one the thread has not taken yet; a servo stream goes for the
    // latest, not for each in turn.
    std::vector<std::int32_t> servoTarget;
    bool freshTarget = false;
};

std::shared_ptr<Streamer> makeStreamer() { return std::make_shared<Streamer>(); }

// Streams send the model's motors from motor 1 on: the pose is whole.
void requireWithinEnvelope(const ArmCore& core, const std::vector<std::int32_t>& counts) {
    // Without an envelope, or with fewer counts than the envelope has motors, there is no whole
    // pose to check. The counts must be in motor order from motor 1, as the envelope takes them by
    // position.
    const safety::Envelope* envelope = core.envelope.get();
    if (envelope && counts.size() >= static_cast<std::size_t>(envelope->motorCount())) {
        if (const auto v = envelope->checkTarget(counts.data())) {
            throw safety::SafetyLimitException(*v, envelope->describe(*v));
        }
    }
}

void ArmCore::sendTargets(const std::vector<int>& motors, const std::vector<std::int32_t>& counts) {
    COrvBase& base = arm().robotBase();
    // Every count is checked before the first frame, so a refused target does not leave part of
    // the motors already sent off. The caller holds the line.
    for (std::size_t k = 0; k < motors.size(); ++k) {
        if (!geometry.inRange(motors[k], counts[k])) {
            throw MotorOutOfRangeException();
        }
    }
    requireWithinEnvelope(*this, counts);
    std::size_t first = 0;
    if (usesGroupMove(base, motors)) {
        for (std::size_t k = 0; k < motors.size(); ++k) {
            // Motors beyond the fifth are left for the single frames further down.
            if (motors[k] < kGroupMoveMotors) {
                base.motor(motors[k]).setTarget(counts[k]);
            }
        }
        try {
            base.sendGroupMove();
        } catch (...) {
            // The stored targets are dropped on failure too, so that a later group move does not
            // carry them along.
            for (int m = 0; m < kGroupMoveMotors; ++m) {
                base.motor(m).clearTarget();
            }
            throw;
        }
        for (int m = 0; m < kGroupMoveMotors; ++m) {
            base.motor(m).clearTarget();
        }
        // Marks that the group move has gone out. With six motors, the loop below then skips the
        // first five and sends only the sixth; without a group move it sends all.
        first = kGroupMoveMotors;
    }
    for (std::size_t k = 0; k < motors.size(); ++k) {
        if (first > 0 && motors[k] < kGroupMoveMotors) {
            continue;
        }
        base.motor(motors[k]).moveToEncoder(counts[k], false, 0, 0);
    }
    // Recorded only after all frames have gone out. These are the positions checkEnvelope assumes
    // for motors that a later move leaves alone, and having been sent a target, the motors no
    // longer count as off.
    std::lock_guard<std::mutex> lock(stateMutex);
    for (std::size_t k = 0; k < motors.size(); ++k) {
        targets[static_cast<std::size_t>(motors[k])] = counts[k];
        off[static_cast<std::size_t>(motors[k])] = false;
    }
}

void ArmCore::stopStreaming() {
    if (!streamer) {
        return;
    }
    // The thread is moved out under the lock but joined without it: the streaming thread takes the
    // same mutex to look at stop, so a join with the lock held would wait forever. For the same
    // reason the caller must hold neither the line nor stateMutex here.
    std::thread thread;
    {
        std::lock_guard<std::mutex> lock(streamer->mutex);
        streamer->stop = true;
        thread = std::move(streamer->thread);
    }
    streamer->wake.notify_all();
    if (thread.joinable()) {
        thread.join();
    }
    // Only now, with the old thread gone, may stop be cleared; any earlier and the thread could
    // miss it. Dropping the servo record makes the next servo call start a stream of its own.
    std::lock_guard<std::mutex> lock(streamer->mutex);
    streamer->stop = false;
    streamer->servoRecord.reset();
}

namespace {

bool running(const Motion::Record& record) {
    return record.outcome.load() == MotionOutcome::kRunning;
}

// Ends a streamed motion from its thread; false when it had ended already.
bool endStreamed(ArmCore& core, const std::shared_ptr<Motion::Record>& record,
                 MotionOutcome outcome, const std::string& reason,
                 std::exception_ptr failure = {}) {
    {
        // Test and finish share one lock, so of several threads ending the same motion just one
        // succeeds and its outcome stands.
        std::lock_guard<std::mutex> lock(core.stateMutex);
        if (!running(*record)) {
            return false;
        }
        core.finish(*record, outcome, reason, std::move(failure));
        auto& motions = core.motions;
        motions.erase(std::remove(motions.begin(), motions.end(), record), motions.end());
    }
    // Notified after the lock is released, so that a woken waiter does not block on it straight
    // away.
    core.stateChanged.notify_all();
    return true;
}

// Sends one set of targets unless the motion has ended or the stream is
// told to stop; false then.
bool sendIfRunning(ArmCore& core, const std::shared_ptr<Motion::Record>& record,
                   const std::vector<std::int32_t>& counts, bool last) {
    // The line comes first, because getting it can take a while; stop and the record are looked at
    // afterwards, when their answer still holds for the frames about to go out.
    LineHold hold(core, Priority::kCommand);
    {
        std::lock_guard<std::mutex> lock(core.streamer->mutex);
        if (core.streamer->stop) {
            return false;
        }
    }
    // Under the line: a cancel or a hold, which take the line, has either
    // ended it already or comes after these targets.
    if (!running(*record)) {
        return false;
    }
    core.sendTargets(record->motors, counts);
    // After the last set the targets stand still. The record stops counting as streaming, and what
    // was noted of its progress during the stream is dropped, so that it is judged afresh on the
    // way to the final target.
    if (last) {
        std::lock_guard<std::mutex> lock(core.stateMutex);
        record->streaming = false;
        record->bestDistance.clear();
        record->lastProgress.reset();
    }
    return true;
}

// Without the poller the stream polls, so that its motion is judged.
void pollUnlessPolled(ArmCore& core) {
    if (!core.pollerRunning.load()) {
        core.publish(core.readSample(false));
    }
}

// Waits for the next tick; false when the stream is told to stop.
bool sleepUntil(ArmCore& core, SteadyClock::time_point until) {
    // The wait returns true when stop was set, hence the negation. A time already past does not
    // sleep, so a late loop catches up at once.
    std::unique_lock<std::mutex> lock(core.streamer->mutex);
    return !core.streamer->wake.wait_until(lock, until, [&] { return core.streamer->stop; });
}

// The line failed, a motor refused its target: nobody can tell where the
// motion's motors are going, so they hold.
void streamFailed(ArmCore& core, const std::shared_ptr<Motion::Record>& record) {
    try {
        // Rethrows the exception being handled to sort it by type, so this may only be called from
        // inside a catch block.
        throw;
    } catch (const LineFailureException& e) {
        // A line failure concerns the whole session, not just this motion, and is handed to the
        // session.
        core.lineFailed(e, std::current_exception());
    } catch (const std::exception& e) {
        // Holds the motors only if this call ended the motion. If it had ended before, a newer
        // motion may own the motors and a hold would stop it.
        if (endStreamed(core, record, MotionOutcome::kFailed, e.what(), std::current_exception())) {
            core.holdQuietly(record->motors);
        }
    }
}

struct PlanStream {
    motion::MotionPlan plan;
    std::vector<double> accelerations;  // each joint's limit, counts/s^2
    std::unique_ptr<ToleranceCheck> check;
};

// The sample's targets moved on to where each joint, going at the plan's
// speed there, would come to rest braking at its limit: a motor that heads
// for its target at its own limits then keeps the plan's pace instead of
// lagging by its braking distance, the same time for every joint.
std::vector<std::int32_t> targetsAt(const PlanStream& stream, std::size_t k,
                                    const std::vector<int>& motors) {
    const std::vector<motion::Sample>& samples = stream.plan.samples;
    std::vector<std::int32_t> counts = encodersOf(samples[k], static_cast<int>(motors.size()));
    // The first sample has no earlier neighbour to take a speed from. The last stays as planned,
    // because it is where the motion must end.
    if (k == 0 || k + 1 >= samples.size()) {
        return counts;
    }
    // The speed comes from the samples on both sides, and v * |v| keeps its sign, so the shift
    // points the way the joint moves. From 1000 to 1200 counts in 0.1 s gives 2000 counts/s; at a
    // limit of 4000 counts/s^2 the target moves on by 2000 * 2000 / 8000 = 500 counts.
    const double span = samples[k + 1].time - samples[k - 1].time;
    for (std::size_t i = 0; i < counts.size(); ++i) {
        const double v = (samples[k + 1].encoders[i] - samples[k - 1].encoders[i]) / span;
        counts[i] +=
            static_cast<std::int32_t>(std::lround(v * std::abs(v) / (2 * stream.accelerations[i])));
    }
    return counts;
}

// Body of the thread behind planned motions. Each round picks the sample due, sends it, polls if
// nobody else does, judges the tolerances and sleeps to the next tick. It returns once the last
// sample is sent and the tolerance windows are closed; the record may still be running then, and
// the polls judge its arrival.
void runPlan(ArmCore& core, std::shared_ptr<Motion::Record> record, PlanStream stream) {
    const std::vector<motion::Sample>& samples = stream.plan.samples;
    const double period = stream.plan.period;
    const auto tick =
        std::chrono::duration_cast<SteadyClock::duration>(std::chrono::duration<double>(period));
    const SteadyClock::time_point started = record->started;
    // 0 stands for no listener.
    std::uint64_t listener = 0;
    if (stream.check) {
        std::lock_guard<std::mutex> lock(core.stateMutex);
        listener = core.nextListener++;
        // The listener keeps a plain pointer into stream, so it has to be removed before stream
        // goes away.
        ToleranceCheck* check = stream.check.get();
        core.listeners.emplace(listener, [check](const ArmState& s) { check->add(s); });
    }
    struct Unlisten {
        ArmCore& core;
        std::uint64_t id;
        // A destructor, so that the listener goes on every way out of the function, exceptions
        // included.
        ~Unlisten() {
            if (id != 0) {
                std::lock_guard<std::mutex> lock(core.stateMutex);
                core.listeners.erase(id);
            }
        }
    } unlisten{core, listener};
    try {
        std::size_t sent = 0;
        // Without a tolerance check there is nothing to wait for after the last sample.
        bool checked = !stream.check;
        for (std::uint64_t k = 1;; ++k) {
            if (sent + 1 < samples.size()) {
                // Each set of targets stands until the next one: the sample a
                // period ahead, so that the motors are on their way to it.
                const double ahead = seconds(SteadyClock::now() - started) + period;
                // The index comes from the clock, not from a counter, so a late round skips
                // samples instead of falling behind. With a period of 0.05 s and 0.12 s gone, 0.17
                // / 0.05 = 3.4 gives sample 4. The 1e-9 keeps a rounding error in a whole quotient
                // from picking the sample after it.
                sent = std::min(samples.size() - 1,
                                static_cast<std::size_t>(std::ceil(ahead / period - 1e-9)));
                const bool last = sent + 1 == samples.size();
                if (!sendIfRunning(core, record, targetsAt(stream, sent, record->motors), last)) {
                    return;
                }
            }
            pollUnlessPolled(core);
            if (stream.check) {
                // Polls are judged in rounds that send nothing as well, because the last windows
                // close only after the last sample has gone out.
                const std::string failure = stream.check->judge(started, checked);
                if (!failure.empty()) {
                    // The motors are held only if the motion was still running. One that had been
                    // cancelled or replaced keeps its own outcome.
                    if (endStreamed(core, record, MotionOutcome::kToleranceViolated, failure)) {
                        core.holdQuietly(record->motors);
                    }
                    return;
                }
            }
            if (sent + 1 == samples.size() && checked) {
                return;
            }
            // Ticks are counted from the start, not from the previous wake-up, so that small
            // delays do not add up over a long plan.
            if (!running(*record) || !sleepUntil(core, started + k * tick)) {
                return;
            }
        }
    } catch (...) {
        streamFailed(core, record);
    }
}

std::vector<std::int32_t> latestEncoders(ArmCore& core, const std::vector<std::int32_t>& fallback) {
    std::lock_guard<std::mutex> lock(core.stateMutex);
    // Before the first poll, or with a poll of fewer motors than wanted, the given positions are
    // used.
    if (core.state.sequence == 0 || core.state.motors.size() < fallback.size()) {
        return fallback;
    }
    std::vector<std::int32_t> encoders;
    for (std::size_t i = 0; i < fallback.size(); ++i) {
        encoders.push_back(core.state.motors[i].encoder);
    }
    return encoders;
}

// Body of the servo thread. The limiter moves a commanded position towards the newest target in
// steps of kServoStep, and the thread sends that position at most once a period, or after half a
// period when a target is new. It runs until it is stopped, its record ends or sending fails.
void runServo(ArmCore& core, std::shared_ptr<Motion::Record> record, motion::ServoLimiter limiter,
              std::vector<std::int32_t> present, SteadyClock::duration period) {
    Streamer& streamer = *core.streamer;
    // A new target goes out at once, but never sooner than half a period
    // after the targets before it: the polls keep the other half.
    const SteadyClock::duration gap = period / 2;
    std::vector<std::int32_t> target = present;
    std::vector<std::int32_t> current = present;
    std::vector<std::int32_t> lastSent = present;
    SteadyClock::time_point commanded = SteadyClock::now();
    // Dated a period back, so that the first target does not have to wait.
    SteadyClock::time_point lastSend = commanded - period;
    // True while a new target has been taken up but no send has come due for it yet.
    bool pending = false;
    try {
        for (;;) {
            bool fresh = false;
            {
                std::unique_lock<std::mutex> lock(streamer.mutex);
                const auto ready = [&] { return streamer.stop || streamer.freshTarget; };
                // At rest means three things together: the limiter has arrived, no new target
                // waits to be sent, and the last commanded position has gone out. The wait is
                // still bounded, so that a record ended elsewhere is noticed without a wake-up.
                if (limiter.atTarget() && !pending && current == lastSent) {
                    // At rest on the target: nothing to send until a new one.
                    streamer.wake.wait_for(lock, 100ms, ready);
                    // Moves the motion's clock up to now. Otherwise the loop below would make up
                    // for the whole rest with a burst of steps as soon as a new target came.
                    commanded = std::max(commanded, SteadyClock::now());
                } else {
                    // With a new target pending, waits for the next step or the end of the
                    // half-period gap, whichever is sooner.
                    const SteadyClock::time_point until =
                        pending ? std::min(commanded, lastSend + gap) : commanded;
                    streamer.wake.wait_until(lock, until, ready);
                }
                if (streamer.stop) {
                    return;
                }
                if (streamer.freshTarget) {
                    // Copied under the lock, and only the newest: targets set since the last round
                    // have overwritten one another.
                    target = streamer.servoTarget;
                    streamer.freshTarget = false;
                    fresh = true;
                }
            }
            if (!running(*record)) {
                return;
            }
            if (fresh) {
                limiter.setTarget(target.data());
                pending = true;
            }
            const std::vector<std::int32_t> measured = latestEncoders(core, present);
            SteadyClock::time_point now = SteadyClock::now();
            // The commanded motion keeps to the clock, at most a step ahead;
            // a new target is stepped towards at once.
            bool stepped = false;
            // Catches up on every step due. If the wait ends 12 ms after the step at 0 was due,
            // the steps at 0, 5 and 10 ms are taken. A new target gets at least one step even when
            // the motion is already ahead of the clock.
            while (commanded <= now || (fresh && !stepped)) {
                const std::int32_t* step = limiter.step(measured.data());
                // Copied at once, because the limiter hands out a pointer and is called again in
                // the next turn.
                current.assign(step, step + limiter.motorCount());
                commanded += kServoStep;
                stepped = true;
            }
            now = SteadyClock::now();
            // With a period of 40 ms, a new target may go out 20 ms after the previous send, while
            // the motion already under way waits the full 40 ms.
            const bool due = pending ? now >= lastSend + gap : now >= lastSend + period;
            if (!due) {
                continue;
            }
            pending = false;
            // A position that was already sent is not sent again, which leaves the line to the
            // polls.
            if (current == lastSent) {
                continue;
            }
            // A servo stream has no last set, so its record goes on counting as streaming.
            if (!sendIfRunning(core, record, current, false)) {
                return;
            }
            lastSend = now;
            lastSent = current;
            pollUnlessPolled(core);
        }
    } catch (...) {
        streamFailed(core, record);
    }
}

}  // namespace
}  // namespace detail

// --- Planning ---------------------------------------------------------------------

std::chrono::microseconds Arm::streamPeriod() const {
    const int count = core_->geometry.motorCount();
    bool group = false;
    {
        // The base is shared with the poller, so it is looked at with the line held, and the line
        // is given back before the arithmetic.
        LineHold hold(*core_, Priority::kCommand);
        group = usesGroupMove(core_->arm().robotBase(), firstMotors(count));
    }
    // With the group move, one frame carries five motors and the others get one each: six motors
    // cost one 'P' and one 'C', against six 'C' without it.
    const double targets = group ? exchangeSeconds(kGroupMoveCode) +
                                       (count - kGroupMoveMotors) * exchangeSeconds(kTargetCode)
                                 : count * exchangeSeconds(kTargetCode);
    // Leaves time for two reads of all motors in each period.
    const double poll = 2 * exchangeSeconds(kReadAllCode);
    // Whole milliseconds, so that periods read as they are.
    return std::chrono::milliseconds(
        static_cast<long>(std::ceil((targets + poll) * kPeriodMargin * 1000.0)));
}

namespace {

double periodSeconds(const Arm& arm, const MoveOptions& options) {
    const std::chrono::microseconds period =
        options.streamPeriod ? *options.streamPeriod : arm.streamPeriod();
    // The plan's samples are timed by this period and the stream later divides by it, so 0 and
    // negative values are refused.
    if (period <= std::chrono::microseconds{0}) {
        throw std::invalid_argument("the stream period must be above 0");
    }
    return std::chrono::duration<double>(period).count();
}

}  // namespace

namespace {

// Each motor's limits as the motors keep them now (a caller may have changed
// them since opening); one speed both ways, the lower.
std::vector<motion::JointLimits> limitsNow(ArmCore& core, int count) {
    // The limits are copied out under the line, so they belong to one moment. A motor limited to
    // 100 one way and 80 the other is planned with 80 both ways.
    LineHold hold(core, Priority::kCommand);
    const COrvBase& base = core.arm().robotBase();
    std::vector<motion::JointLimits> limits;
    for (int i = 0; i < count; ++i) {
        const MotorDyl& dyl = base.motor(i).dyl();
        limits.push_back(
            motion::jointLimitsFromMotor(std::min(dyl.maxpspeed_nmp, dyl.maxnspeed_nmp),
                                         dyl.maxaccel_nmp));
    }
    return limits;
}

std::vector<motion::EncoderRange> rangesOf(const ArmGeometry& geometry, int count) {
    std::vector<motion::EncoderRange> ranges;
    for (int i = 0; i < count; ++i) {
        const JointGeometry& joint = geometry.joints[static_cast<std::size_t>(i)];
        ranges.push_back({joint.encoderMin, joint.encoderMax});
    }
    return ranges;
}

// The planner for the kinematics model's motors.
motion::MotionPlanner plannerOf(ArmCore& core, double toolSpeedLimit) {
    if (!core.kinematics) {
        throw ZVK::NoKinematicsModelException(core.geometry.modelName);
    }
    // The model's motor count, not the arm's: motors beyond it take no part in a plan.
    const int count = core.kinematics->motorCount();
    motion::ArmDescription description;
    description.model = core.geometry.modelName;
    description.segmentLengths.assign(core.geometry.segments.begin(), core.geometry.segments.end());
    for (int i = 0; i < count; ++i) {
        description.joints.push_back(core.geometry.joints[static_cast<std::size_t>(i)].parameters);
    }
    description.encoderRanges = rangesOf(core.geometry, count);
    description.jointLimits = limitsNow(core, count);
    return motion::MotionPlanner(std::move(description), toolSpeedLimit);
}

}  // namespace

std::vector<std::int32_t> Arm::presentForPlan() {
    if (!core_->kinematics) {
        throw ZVK::NoKinematicsModelException(core_->geometry.modelName);
    }
    std::vector<std::int32_t> present = readEncoders();
    // Cut to the model's motors, so that the positions match the planner's joints one to one.
    present.resize(static_cast<std::size_t>(core_->kinematics->motorCount()));
    return present;
}

motion::MotionPlan Arm::planLinear(const Pose& goal, double speed, double acceleration,
                                   const MoveOptions& options) {
    // A line is a path with a single waypoint, which has no corner to blend.
    return planPath({goal}, 0.0, speed, acceleration, options);
}

motion::MotionPlan Arm::planPath(const std::vector<Pose>& waypoints, double blendRadius,
                                 double speed, double acceleration, const MoveOptions& options) {
    if (waypoints.empty()) {
        throw std::invalid_argument("a path needs at least one waypoint");
    }
    const double period = periodSeconds(*this, options);
    const motion::MotionPlanner planner = plannerOf(*core_, options.toolSpeedLimit);
    const std::vector<std::int32_t> present = presentForPlan();
    // The path begins at the pose the arm has now, so the planner gets one pose more than the
    // caller gave waypoints.
    std::vector<motion::Pose> poses{planner.arm().pose(present)};
    for (const Pose& p : waypoints) {
        poses.push_back(plannerPose(p));
    }
    motion::CartesianOptions cartesian;
    cartesian.speed = speed;
    cartesian.acceleration = acceleration;
    cartesian.blendRadius = blendRadius;
    cartesian.period = period;
    return planner.cartesianPath(poses, present, cartesian);
}

motion::MotionPlan Arm::planJointPath(const std::vector<std::vector<double>>& waypoints,
                                      double speedFraction, const MoveOptions& options) {
    const double period = periodSeconds(*this, options);
    const motion::MotionPlanner planner = plannerOf(*core_, options.toolSpeedLimit);
    const std::vector<std::int32_t> present = presentForPlan();
    std::vector<std::vector<std::int32_t>> counts;
    for (const std::vector<double>& w : waypoints) {
        // Compared with the model's motors, so an angle for a motor outside the model is refused,
        // not ignored.
        if (w.size() != present.size()) {
            throw std::invalid_argument(
                "a joint waypoint holds one angle per motor of the model: " +
                std::to_string(present.size()) + " wanted, " + std::to_string(w.size()) + " given");
        }
        std::vector<std::int32_t> c;
        for (std::size_t i = 0; i < w.size(); ++i) {
            if (!std::isfinite(w[i])) {
                throw std::invalid_argument("joint angle is not finite");
            }
            c.push_back(core_->geometry.countsOfRadians(static_cast<int>(i), w[i]));
        }
        counts.push_back(std::move(c));
    }
    motion::JointPathOptions joint;
    // One fraction scales both: a slower path also accelerates more gently.
    joint.speedFraction = speedFraction;
    joint.accelerationFraction = speedFraction;
    joint.period = period;
    return planner.jointPath(counts, present, joint);
}

motion::MotionPlan Arm::planTrajectory(const std::vector<motion::TrajectoryPoint>& points,
                                       const MoveOptions& options) {
    const double period = periodSeconds(*this, options);
    const motion::MotionPlanner planner = plannerOf(*core_, options.toolSpeedLimit);
    return planner.trajectory(points, presentForPlan(), period);
}

// --- Streaming --------------------------------------------------------------------

namespace {

// A streamed motion's record; its targets are the last ones it sends.
std::shared_ptr<Motion::Record> streamedRecord(const std::shared_ptr<ArmCore>& core,
                                               std::vector<std::int32_t> targets,
                                               const MoveOptions& options) {
    if (options.tolerance < 1) {
        throw std::invalid_argument("tolerance must be at least 1 count, not " +
                                    std::to_string(options.tolerance));
    }
    auto record = std::make_shared<Motion::Record>();
    record->core = core;
    record->motors = firstMotors(static_cast<int>(targets.size()));
    record->targets = std::move(targets);
    record->tolerance = options.tolerance;
    record->holdAtTimeLimit = options.holdAtTimeLimit;
    record->endOnStall = options.endOnStall;
    // Stays set until sendIfRunning has sent the last set of targets.
    record->streaming = true;
    return record;
}

// From now on the record's: its clock starts and older motions of its motors end.
void startRecord(ArmCore& core, const std::shared_ptr<Motion::Record>& record,
                 const MoveOptions& options) {
    // The start time, the deadline and the takeover happen under one lock, so a poll sees either
    // the old motions or the new one with its clock running. The time limit counts from here, not
    // from the planning.
    std::lock_guard<std::mutex> lock(core.stateMutex);
    record->started = SteadyClock::now();
    if (options.timeLimit) {
        record->deadline = record->started + *options.timeLimit;
    }
    core.takeOver(record);
}

// Every sample and every step between two against the safety envelope, before
// anything moves.
void requirePlanWithinEnvelope(const ArmCore& core, const motion::MotionPlan& plan) {
    // A plan for fewer motors than the envelope covers gives no whole pose to check.
    if (!core.envelope || plan.motorCount < core.envelope->motorCount()) {
        return;
    }
    const safety::Envelope& envelope = *core.envelope;
    const std::vector<motion::Sample>& samples = plan.samples;
    for (std::size_t k = 0; k < samples.size(); ++k) {
        // The first sample has none before it and is checked as a position only. Later ones are
        // checked as a step from the sample before, with the time between them, which lets the
        // speed of the step count too.
        const std::optional<safety::Violation> v =
            k == 0 ? envelope.checkTarget(samples[k].encoders.data())
                   : envelope.checkStep(samples[k - 1].encoders.data(), samples[k].encoders.data(),
                                        samples[k].time - samples[k - 1].time);
        if (v) {
            char where[80];
            std::snprintf(where, sizeof where, " at sample %zu (%.3f s)", k, samples[k].time);
            throw safety::SafetyLimitException(*v, envelope.describe(*v) + where);
        }
    }
}

}  // namespace

Motion Arm::stream(motion::MotionPlan plan, const std::vector<motion::TrajectoryPoint>* points,
                   const std::vector<double>& tolerances, const MoveOptions& options) {
    // A refused plan throws here, before anything is sent.
    plan.checkedSamples();
    requirePlanWithinEnvelope(*core_, plan);
    // Built before the plan is moved away further down, because the record's targets come from its
    // last sample.
    const auto record =
        streamedRecord(core_, encodersOf(plan.samples.back(), plan.motorCount), options);
    detail::PlanStream stream;
    // The points are copied into the check, so the caller's list need not outlive this call. A
    // poll counts for a point within one stream period of it.
    if (points != nullptr && !tolerances.empty()) {
        stream.check =
            std::make_unique<ToleranceCheck>(core_->geometry, *points, tolerances, plan.period);
    }
    for (const motion::JointLimits& limit : limitsNow(*core_, plan.motorCount)) {
        stream.accelerations.push_back(limit.acceleration);
    }
    stream.plan = std::move(plan);
    {
        // Held across stopping the old stream and starting the new one, so that two starts cannot
        // interleave and leave a thread nobody joins.
        std::lock_guard<std::mutex> start(core_->streamer->startMutex);
        core_->stopStreaming();
        // Must come before the thread starts, because runPlan reads the start time from the
        // record.
        startRecord(*core_, record, options);
        ArmCore* core = core_.get();
        // stopStreaming takes the thread out under this mutex, so it is put in under it as well.
        std::lock_guard<std::mutex> lock(core_->streamer->mutex);
        core_->streamer->thread = std::thread([core, record, s = std::move(stream)]() mutable {
            detail::runPlan(*core, record, std::move(s));
        });
    }
    core_->stateChanged.notify_all();
    // Awaited with all locks released: the wait can last as long as the motion, and other threads
    // must be able to stop it or start another.
    return awaitMotion(Motion(record), options);
}

Motion Arm::moveLinear(const Pose& goal, double speed, double acceleration,
                       const MoveOptions& options) {
    return movePath({goal}, 0.0, speed, acceleration, options);
}

Motion Arm::movePath(const std::vector<Pose>& waypoints, double blendRadius, double speed,
                     double acceleration, const MoveOptions& options) {
    return stream(planPath(waypoints, blendRadius, speed, acceleration, options), nullptr, {},
                  options);
}

Motion Arm::moveJointPath(const std::vector<std::vector<double>>& waypoints, double speedFraction,
                          const MoveOptions& options) {
    return stream(planJointPath(waypoints, speedFraction, options), nullptr, {}, options);
}

Motion Arm::followTrajectory(const std::vector<motion::TrajectoryPoint>& points,
                             const std::vector<double>& tolerances, const MoveOptions& options) {
    if (!tolerances.empty()) {
        // Checked before planning. ToleranceCheck indexes its points by joint, so the list must
        // match the model's motors exactly.
        if (!core_->kinematics ||
            tolerances.size() != static_cast<std::size_t>(core_->kinematics->motorCount())) {
            throw std::invalid_argument("one tolerance per motor of the model, or none");
        }
        for (double t : tolerances) {
            requirePositive(t, "a tolerance");
        }
    }
    return stream(planTrajectory(points, options), &points, tolerances, options);
}

Motion Arm::servo(const std::vector<std::int32_t>& counts, const MoveOptions& options) {
    const ArmGeometry& geometry = core_->geometry;
    if (counts.size() != static_cast<std::size_t>(geometry.motorCount())) {
        throw std::invalid_argument(
            "one servo target per motor: " + std::to_string(geometry.motorCount()) + " wanted, " +
            std::to_string(counts.size()) + " given");
    }
    // Each target is checked here, in the caller's thread, so a bad one throws to the caller and
    // leaves a running servo stream as it was.
    for (std::size_t i = 0; i < counts.size(); ++i) {
        if (!geometry.inRange(static_cast<int>(i), counts[i])) {
            throw MotorOutOfRangeException();
        }
    }
    detail::requireWithinEnvelope(*core_, counts);
    detail::Streamer& streamer = *core_->streamer;
    std::lock_guard<std::mutex> start(streamer.startMutex);
    {
        std::lock_guard<std::mutex> lock(streamer.mutex);
        // With a servo stream running, the call only swaps the target and wakes the thread. The
        // options of this call go unused, and the returned motion shares the record of the stream
        // already running.
        if (streamer.servoRecord && detail::running(*streamer.servoRecord)) {
            streamer.servoTarget = counts;
            streamer.freshTarget = true;
            streamer.wake.notify_all();
            return Motion(streamer.servoRecord);
        }
    }
    const auto record = streamedRecord(core_, counts, options);
    const std::vector<motion::JointLimits> limits = limitsNow(*core_, geometry.motorCount());
    if (core_->envelope) {
        // Checked for every motor, as a servo stream commands them all. This happens before the
        // old stream is stopped, so a refusal leaves it running.
        for (int m = 0; m < geometry.motorCount(); ++m) {
            const double speed = limits[static_cast<std::size_t>(m)].speed;
            if (const auto v = core_->envelope->checkMotorSpeed(m, speed)) {
                throw safety::SafetyLimitException(*v, core_->envelope->describe(*v) +
                                                           ": lower its speed limit to servo it");
            }
        }
    }
    const std::vector<motion::EncoderRange> ranges = rangesOf(geometry, geometry.motorCount());
    motion::ServoLimiter limiter(limits, ranges, std::chrono::duration<double>(kServoStep).count());
    const SteadyClock::duration period =
        options.streamPeriod ? *options.streamPeriod : streamPeriod();
    const std::vector<std::int32_t> present = readEncoders();
    // The limiter sets out from where the motors are, so that the first step does not jump.
    limiter.reset(present.data());
    // Checks and reads that can throw are done by now; from here on the old stream is given up for
    // the new one.
    core_->stopStreaming();
    startRecord(*core_, record, options);
    ArmCore* core = core_.get();
    {
        // Record, target and thread are set under one lock, so that another servo call sees either
        // no stream or a complete one.
        std::lock_guard<std::mutex> lock(streamer.mutex);
        streamer.servoRecord = record;
        streamer.servoTarget = counts;
        // Set before the thread starts, so that its first round takes the target without waiting
        // for a wake-up.
        streamer.freshTarget = true;
        streamer.thread = std::thread([core, record, limiter, present, period]() mutable {
            detail::runServo(*core, record, std::move(limiter), std::move(present), period);
        });
    }
    core_->stateChanged.notify_all();
    // Returned without waiting, unlike the planned motions: a servo stream goes on taking targets
    // and has no end to wait for.
    return Motion(record);
}

Motion Arm::servo(const Pose& pose, const MoveOptions& options) {
    std::optional<std::vector<std::int32_t>> near;
    {
        // Released before the call below, which locks the same mutex again; holding on to it would
        // block the thread on itself.
        std::lock_guard<std::mutex> lock(core_->streamer->mutex);
        if (core_->streamer->servoRecord && detail::running(*core_->streamer->servoRecord)) {
            near = core_->streamer->servoTarget;
        }
    }
    // The running stream's target goes to the inverse as a starting point, so that successive
    // poses need not switch between arm postures. Without a stream there is none to give.
    return servo(inverse(pose, near), options);
}

}  // namespace jorvane
