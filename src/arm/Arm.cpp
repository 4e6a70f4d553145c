/*
 * Runs an arm over one shared line: it sends moves, polls encoders and status, and decides from
 * the polls how each running motion ended. Data flows from readSample() to publish(), which
 * updates the shared state, lets judge() end motions, then wakes waiters and calls listeners. A
 * background poller drives this path once started; without it, a thread waiting on a Motion does
 * so itself. LineHold guards the wire, stateMutex the state, motions and targets; code that needs
 * both takes the line first. A Motion has only a weak link to the core, so it may outlive the Arm.
 */
#include "jorvane/arm/Arm.h"

#include <algorithm>
#include <cmath>
#include <cstdlib>
#include <stdexcept>
#include <string>
#include <utility>

#include "arm/ArmCore.h"
#include "jorvane/config/ConfigLint.h"
#include "jorvane/config/ConfigSearch.h"
#include "jorvane/common/CancelCheck.h"
#include "jorvane/common/Exception.h"
#include "jorvane/kinematics/NoKinematicsModelException.h"
#include "jorvane/robot/MotorRecords.h"

namespace jorvane {

using detail::ArmCore;
using detail::LineHold;
using detail::PollSample;
using Priority = detail::ArmCore::Priority;

namespace {

using namespace std::chrono_literals;

// A failed exchange has been retried by the protocol already: do not hammer
// a line that is gone.
constexpr auto kPauseAfterLineFailure = 200ms;
// Whoever waits without the poller polls no faster than this.
constexpr auto kWaiterPollPeriod = 10ms;
// The arm object's own waits (calibration) publish their readings this often.
constexpr auto kModelPublishPeriod = 100ms;
// A motion whose motors come no closer than this to their targets for this
// long has stalled. Long enough for a motor to start against its
// acceleration limit; short enough that a blocked arm is not left pushing.
constexpr std::int64_t kProgressCounts = 2;
constexpr auto kStallTime = 750ms;
// A motor whose encoder changed between two polls moves.
constexpr std::int32_t kMovingCounts = 1;
// A motor stands once its encoder has not changed for this long: long enough
// for the last counts of a slow approach to show, short beside a move.
constexpr auto kStandingTime = 50ms;
// A motor within its tolerance whose encoder flickers by a count stands there
// once it has come no closer for this long.
constexpr auto kSettleTime = 200ms;

const char* kRefusedReentry = "the arm is busy with the call that runs this callback";

// Reads the model's fields without an exchange, so the caller must hold the line. Motors whose
// calibration is not enabled are passed over; if none is enabled the answer is true.
bool allCalibrated(const COrvBase& base) {
    for (int i = 0; i < base.motorCount(); ++i) {
        const MotorCalibration& c = base.motor(i).calibration();
        if (c.enable && !c.calibrated) {
            return false;
        }
    }
    return true;
}

// Refuses NaN and both infinities before a value reaches the geometry or the kinematics model.
void requireFinite(double value, const char* what) {
    if (!std::isfinite(value)) {
        throw std::invalid_argument(std::string(what) + " is not finite");
    }
}

// Widened to 64 bits before subtracting: INT32_MAX and INT32_MIN lie 4294967295 counts apart,
// which a 32-bit difference cannot hold.
std::int64_t distance(std::int32_t a, std::int32_t b) {
    return std::llabs(static_cast<std::int64_t>(a) - static_cast<std::int64_t>(b));
}

}  // namespace

// --- Cancel scopes -------------------------------------------------------------

namespace {
// One chain of scopes for each thread: a scope opened by one caller does not cancel waits in
// another thread or in the poller.
thread_local const CancelScope* innermostScope = nullptr;
}  // namespace

// Scopes form a stack through outer_. The thread keeps the address of this object, so it must stay
// where it was built and be destroyed on the same thread, in reverse order of construction.
CancelScope::CancelScope(std::function<bool()> check)
    : check_(std::move(check)), outer_(innermostScope) {
    innermostScope = this;
}

CancelScope::~CancelScope() { innermostScope = outer_; }

// Asks the innermost scope and no other: the check of an outer scope counts again once the inner
// one is gone. A scope with an empty check requests nothing.
bool CancelScope::requested() {
    return innermostScope != nullptr && innermostScope->check_ && innermostScope->check_();
}

// --- Values -------------------------------------------------------------------

bool ArmState::moving() const {
    // An empty motor list gives false. The flags come from the last two samples, so this tells
    // what the encoders did, not whether a command is pending.
    return std::any_of(motors.begin(), motors.end(), [](const MotorState& m) { return m.moving; });
}

const char* outcomeName(MotionOutcome outcome) {
    switch (outcome) {
        case MotionOutcome::kRunning:
            return "running";
        case MotionOutcome::kArrived:
            return "arrived";
        case MotionOutcome::kGripped:
            return "gripped";
        case MotionOutcome::kStalled:
            return "stalled";
        case MotionOutcome::kCrashed:
            return "crashed";
        case MotionOutcome::kTimedOut:
            return "timed out";
        case MotionOutcome::kCancelled:
            return "cancelled";
        case MotionOutcome::kSuperseded:
            return "superseded";
        case MotionOutcome::kFailed:
            return "failed";
        case MotionOutcome::kToleranceViolated:
            return "tolerance violated";
    }
    // Reached only by a value outside the enumerators. The switch has no default case, so that a
    // compiler can warn when a new outcome is left out.
    return "unknown";
}

// --- The line -----------------------------------------------------------------

namespace detail {

// Takes the line for the calling thread. A poll gives way to waiting commands and holds; a command
// can be cancelled through its CancelScope while it waits; a hold cannot, because it must get
// through even when its caller has been cancelled. Asking again on the thread that owns the line
// throws instead of blocking.
void ArmCore::lockLine(Priority priority) {
    std::unique_lock<std::mutex> lock(lineMutex);
    if (lineBusy && lineOwner == std::this_thread::get_id()) {
        // A callback of a call that holds the line: waiting would be for ever.
        throw std::logic_error(kRefusedReentry);
    }
    if (priority != Priority::kPoll) {
        // Polls stay out while this count is above zero, so each way out of the wait below must
        // take it down again.
        ++commandsWaiting;
        // In slices, so that the caller's scope can end a long wait (another
        // thread calibrating).
        const auto slice = std::chrono::milliseconds(CancelCheck::kSliceMs);
        // The wait gives back the predicate: false means the slice ran out with the line still
        // busy, and that is the moment to ask the scope.
        while (!lineFree.wait_for(lock, slice, [this] { return !lineBusy; })) {
            if (priority == Priority::kCommand && CancelScope::requested()) {
                // The line is still busy here and the mutex is held, so the next unlockLine()
                // wakes the polls that were waiting for this count to fall.
                --commandsWaiting;
                throw WaitCancelledException();
            }
        }
        --commandsWaiting;
        // Counts the commands and holds that got the line; readSample() compares two readings of
        // it to learn whether one went between its exchanges.
        ++commandHolds;
    } else {
        lineFree.wait(lock, [this] { return !lineBusy && commandsWaiting == 0; });
    }
    lineBusy = true;
    lineOwner = std::this_thread::get_id();
}

void ArmCore::unlockLine() {
    {
        std::lock_guard<std::mutex> lock(lineMutex);
        lineBusy = false;
        lineOwner = std::thread::id();
    }
    // Everyone is woken because the waiters have different conditions: a single wake-up could go
    // to a poll that must still give way, while a command sleeps on.
    lineFree.notify_all();
}

// --- Polling and judging ----------------------------------------------------------

PollSample ArmCore::readSample(bool withSensors) {
    // Positions first, then status, then the sensors when wanted, each under its own hold. It
    // fills a sample and leaves the shared state alone; publish() does the rest.
    PollSample sample;
    COrvBase& base = arm().robotBase();
    const int count = base.motorCount();
    // May run twice for one sample, hence the clear. The time is taken after the exchange, so it
    // is never earlier than the readings it stands for.
    const auto readPositions = [&] {
        base.readAllPositions();
        sample.time = SteadyClock::now();
        sample.encoders.clear();
        for (int i = 0; i < count; ++i) {
            sample.encoders.push_back(base.motor(i).pvp().position);
        }
    };
    // One hold an exchange, so that a command waits at most one exchange.
    std::uint64_t holdsBefore = 0;
    {
        LineHold hold(*this, Priority::kPoll);
        readPositions();
        std::lock_guard<std::mutex> lock(lineMutex);
        // Read while the line is still ours, so that a command which takes it after this hold
        // shows as a higher count.
        holdsBefore = commandHolds;
    }
    {
        LineHold hold(*this, Priority::kPoll);
        bool commandBetween = false;
        {
            std::lock_guard<std::mutex> lock(lineMutex);
            // For example, 7 was noted above and a move took the line between the two holds: the
            // count is now 8 and the positions are read again.
            commandBetween = commandHolds != holdsBefore;
        }
        if (commandBetween) {
            // A command (a calibration, perhaps for seconds) went between:
            // positions from before it would be published as new.
            readPositions();
        }
        base.readAllStatus();
        for (int i = 0; i < count; ++i) {
            sample.status.push_back(base.motor(i).pvp().status);
        }
        // Taken from the model under the same hold as the status, since a calibration in another
        // thread changes these fields.
        sample.calibrated = allCalibrated(base);
    }
    if (withSensors) {
        for (int c = 0; c < base.sensorControllerCount(); ++c) {
            LineHold hold(*this, Priority::kPoll);
            CSctBase& controller = base.sensorController(c);
            controller.recvDAT();
            sample.sensors.emplace_back(controller.data().begin(), controller.data().end());
        }
    }
    return sample;
}

// Turns one sample into the new state. The pose is worked out before stateMutex is taken, the
// state and the verdicts change together under it, and freezes and listeners come after it is
// released. May be called with the line held (by publishFromModel()) or without it.
void ArmCore::publish(PollSample sample) {
    std::optional<std::array<double, 6>> pose;
    if (kinematics) {
        std::vector<double> p(6, 0.0);
        kinematics->forwardKinematics(p, sample.encoders);
        pose = std::array<double, 6>{p[0], p[1], p[2], p[3], p[4], p[5]};
    }
    // Collected under the lock but acted on after it: holdOnLine() takes stateMutex itself, and
    // that mutex cannot be locked twice by one thread.
    std::vector<int> toHold;
    ArmState copy;
    std::vector<std::function<void(const ArmState&)>> toCall;
    {
        std::lock_guard<std::mutex> lock(stateMutex);
        ArmState& s = state;
        const int count = static_cast<int>(sample.encoders.size());
        s.motors.resize(static_cast<std::size_t>(count));
        // Zero for the first sample, which has nothing to be compared with; velocity and moving
        // then stay at zero and false.
        const double dt =
            previous ? std::chrono::duration<double>(sample.time - previous->time).count() : 0.0;
        for (int i = 0; i < count; ++i) {
            const std::size_t k = static_cast<std::size_t>(i);
            MotorState& m = s.motors[k];
            m.encoder = sample.encoders[k];
            m.radians = geometry.radians(i, m.encoder);
            m.status = sample.status[k];
            m.crashed = m.status == kMotorStatusCrashed;
            m.target = targets[k];
            m.off = off[k];
            // The size check keeps previous->encoders[k] in range, and dt > 0 keeps the division
            // defined when two samples carry the same time. With 1000 counts before and 1010 now,
            // 0.05 s apart, the velocity is the angle of those 10 counts times 20.
            if (previous && previous->encoders.size() == sample.encoders.size() && dt > 0) {
                const std::int32_t before = previous->encoders[k];
                m.velocity = (m.radians - geometry.radians(i, before)) / dt;
                m.moving = distance(m.encoder, before) >= kMovingCounts;
            } else {
                m.velocity = 0.0;
                m.moving = false;
            }
            // judge() sets this again for motors of running motions. The sample that ends a motion
            // still shows it as true; the next one shows false, since that motion is no longer in
            // the list.
            m.arrived = false;
        }
        // The gripper is the last motor, and back() needs a list that is not empty.
        if (geometry.gripperPresent && count > 0) {
            s.gripperOpening = geometry.gripperOpening(sample.encoders.back());
        }
        // A sample taken without sensors keeps the earlier readings instead of wiping them.
        s.sensors = sample.sensors.empty() ? s.sensors : sample.sensors;
        s.pose = pose;
        s.calibrated = sample.calibrated;
        s.lineHealthy = true;
        s.time = sample.time;
        s.stamp = std::chrono::system_clock::now();
        // Only new readings raise the sequence; waitForState() relies on that.
        ++s.sequence;
        // judge() must see the sample before it is moved into previous, and the copy must come
        // after judge() so that listeners get the arrived flags.
        toHold = judge(sample);
        previous = std::move(sample);
        copy = s;
        // Copied so that listeners run without stateMutex and may call snapshot(), subscribe or
        // unsubscribe. The price is that a listener removed in the meantime can still get this one
        // call.
        for (const auto& entry : listeners) {
            toCall.push_back(entry.second);
        }
    }
    stateChanged.notify_all();
    if (!toHold.empty()) {
        holdQuietly(toHold);
    }
    for (const auto& listener : toCall) {
        listener(copy);
    }
}

// Judges every running motion against one sample, with stateMutex held by the caller. Ended
// motions leave the list; the motors that need a freeze are returned, because sending it needs the
// line.
std::vector<int> ArmCore::judge(const PollSample& sample) {
    std::vector<int> toHold;
    for (auto it = motions.begin(); it != motions.end();) {
        Motion::Record& r = **it;
        bool crashed = false;
        bool arrived = true;
        bool progressed = false;
        // First look at this motion. Each motor counts as unchanged since the start, so one that
        // was at its target already and is read 60 ms after the start passes the 50 ms of
        // kStandingTime at once.
        if (r.bestDistance.empty()) {
            r.bestDistance.assign(r.motors.size(), INT64_MAX);
            r.lastEncoder.assign(r.motors.size(), 0);
            r.lastChange.assign(r.motors.size(), r.started);
            for (std::size_t k = 0; k < r.motors.size(); ++k) {
                r.lastEncoder[k] = sample.encoders[static_cast<std::size_t>(r.motors[k])];
            }
        }
        for (std::size_t k = 0; k < r.motors.size(); ++k) {
            const std::size_t m = static_cast<std::size_t>(r.motors[k]);
            const std::int64_t d = distance(sample.encoders[m], r.targets[k]);
            crashed = crashed || sample.status[m] == kMotorStatusCrashed;
            // A change of a single count restarts the standing time, in whichever direction it
            // goes.
            if (sample.encoders[m] != r.lastEncoder[k]) {
                r.lastEncoder[k] = sample.encoders[m];
                r.lastChange[k] = sample.time;
            }
            // The gain is measured from the best distance so far, so slow motion adds up: from a
            // best of 500 counts, 499 is no progress, but 498 is and becomes the new best. Moving
            // away from the target never counts. One motor that gains is enough for the whole
            // motion.
            if (d + kProgressCounts <= r.bestDistance[k] || r.bestDistance[k] == INT64_MAX) {
                r.bestDistance[k] = d;
                progressed = true;
            }
        }
        // The first sample sets the start of the stall clock, whatever it shows.
        if (progressed || !r.lastProgress) {
            r.lastProgress = sample.time;
        }
        const bool settled = sample.time - *r.lastProgress >= kSettleTime;
        for (std::size_t k = 0; k < r.motors.size(); ++k) {
            const std::size_t m = static_cast<std::size_t>(r.motors[k]);
            // Arrived: within the tolerance and standing there, not passing through.
            const bool within = distance(sample.encoders[m], r.targets[k]) < r.tolerance;
            const bool standing = sample.time - r.lastChange[k] >= kStandingTime;
            // The tolerance is exclusive: with 10 counts and a target of 1200, an encoder at 1191
            // is within and one at 1190 is not. A motor that flickers between 1195 and 1196 never
            // stands for 50 ms, but it is accepted once the motion has made no progress for 200
            // ms.
            if (within && (standing || settled)) {
                state.motors[m].arrived = true;
            } else {
                arrived = false;
            }
        }
        // One clock serves the whole motion: a blocked motor shows as a stall only when the others
        // have stopped gaining too.
        const bool stalled = r.endOnStall && sample.time - *r.lastProgress >= kStallTime;
        const bool late = r.deadline && sample.time >= *r.deadline;
        // The order decides when several verdicts fit. A crash beats all others. A streaming
        // motion ends here by a crash or its deadline alone, as arriving or pausing at a target is
        // not its end. Arrival comes before the stall, since a motor resting at its target makes
        // no progress either, and a stall is reported before a time-out.
        if (crashed) {
            finish(r, MotionOutcome::kCrashed, MotorCrashException().what());
        } else if (r.streaming && late) {
            finish(r, MotionOutcome::kTimedOut, MotorTimeoutException().what());
        } else if (r.streaming) {
            ++it;
            continue;
        } else if (arrived) {
            finish(r, MotionOutcome::kArrived, "");
        } else if (stalled && r.gripper) {
            // Closing on an object stops the gripper short of its target.
            finish(r, MotionOutcome::kGripped, "stopped before its target: holding an object");
        } else if (stalled) {
            finish(r, MotionOutcome::kStalled, MotorStalledException().what());
        } else if (late) {
            finish(r, MotionOutcome::kTimedOut, MotorTimeoutException().what());
        } else {
            ++it;
            continue;
        }
        const MotionOutcome outcome = r.outcome.load();
        // Motors that were stopped short are frozen so that they do not go on pushing. A gripped
        // motion is left out: a freeze would replace the target that keeps the gripper closing on
        // its object. A time-out freezes only when the move asked for it.
        if (outcome == MotionOutcome::kCrashed || outcome == MotionOutcome::kStalled ||
            (outcome == MotionOutcome::kTimedOut && r.holdAtTimeLimit)) {
            toHold.insert(toHold.end(), r.motors.begin(), r.motors.end());
        }
        // The erase may drop the last reference to the record, so r must not be used after it.
        it = motions.erase(it);
    }
    return toHold;
}

// Enters a new motion in the list; the caller holds stateMutex. Its motors have just been
// commanded, so they no longer count as switched off.
void ArmCore::takeOver(const std::shared_ptr<Motion::Record>& record) {
    const std::vector<int>& motors = record->motors;
    for (int m : motors) {
        off[static_cast<std::size_t>(m)] = false;
    }
    // A newer motion takes over the motors it shares with older ones.
    for (auto it = motions.begin(); it != motions.end();) {
        const bool shares = std::any_of((*it)->motors.begin(), (*it)->motors.end(), [&](int m) {
            return std::find(motors.begin(), motors.end(), m) != motors.end();
        });
        // One shared motor ends the whole older motion. If it moved motors 0, 1 and 2 and the new
        // one takes 2, it is superseded, and nothing is sent to 0 and 1, which keep their old
        // targets.
        if (shares) {
            finish(**it, MotionOutcome::kSuperseded, "a newer motion took its motors");
            it = motions.erase(it);
        } else {
            ++it;
        }
    }
    motions.push_back(record);
}

// Records how a motion ended; the first verdict stays and later calls change nothing. The caller
// holds stateMutex, takes the record off the list and wakes the waiters.
void ArmCore::finish(Motion::Record& record, MotionOutcome outcome, std::string reason,
                     std::exception_ptr failure) {
    if (record.outcome.load() != MotionOutcome::kRunning) {
        return;
    }
    record.reason = std::move(reason);
    record.failure = std::move(failure);
    // Stored last: a thread that sees the motion ended through this atomic may then read reason
    // and failure without the lock.
    record.outcome.store(outcome);
}

// Freezes the motors where they are now. The caller must hold the line and must not hold
// stateMutex, which is taken below.
void ArmCore::holdOnLine(const std::vector<int>& motors) {
    if (motors.empty()) {
        return;
    }
    COrvBase& base = arm().robotBase();
    // One read for every position, then one freeze a motor.
    base.readAllPositions();
    for (int i : motors) {
        CMotBase& m = base.motor(i);
        MotorPositionCommand command;
        command.mcf = MCF_FREEZE;
        // The position comes from the read just above; an older one would command the motor back
        // to where it had been.
        command.position = m.pvp().position;
        m.sendTPS(command);
    }
    // Reached only when every freeze was sent; if one throws, the noted targets stay as they were.
    // A frozen motor has no target and is powered, so off is cleared as well.
    std::lock_guard<std::mutex> lock(stateMutex);
    for (int i : motors) {
        targets[static_cast<std::size_t>(i)].reset();
        off[static_cast<std::size_t>(i)] = false;
    }
}

// For places where a motion has ended already: a failure goes into lastError instead of to the
// caller.
void ArmCore::holdQuietly(const std::vector<int>& motors) {
    // The motion has ended either way; a hold that fails must not hide why.
    try {
        LineHold hold(*this, Priority::kHold);
        holdOnLine(motors);
    } catch (const std::exception& e) {
        std::lock_guard<std::mutex> lock(stateMutex);
        state.lastError = std::string("hold failed: ") + e.what();
    }
}

// Ends every running motion as failed and tells the listeners. The exception is kept with each
// record, so that throwIfFailed() can raise the very same one later. The last readings stay in the
// state; lineHealthy becomes true again with the next published sample.
void ArmCore::lineFailed(const std::exception& e, std::exception_ptr failure) {
    ArmState copy;
    std::vector<std::function<void(const ArmState&)>> toCall;
    {
        std::lock_guard<std::mutex> lock(stateMutex);
        state.lineHealthy = false;
        state.lastError = e.what();
        // Nobody can tell where these motors are going now.
        for (auto& record : motions) {
            finish(*record, MotionOutcome::kFailed, e.what(), failure);
        }
        motions.clear();
        copy = state;
        for (const auto& entry : listeners) {
            toCall.push_back(entry.second);
        }
    }
    stateChanged.notify_all();
    // The same sequence number: no new readings, only the news of the line.
    for (const auto& listener : toCall) {
        listener(copy);
    }
}

// Keeps the state fresh while one long operation holds the line and shuts the poller out. It is
// called on each cancel check, often more than once in 100 ms, so the time check drops the
// surplus.
void ArmCore::publishFromModel() {
    const SteadyClock::time_point now = SteadyClock::now();
    if (now - lastModelPublish < kModelPublishPeriod) {
        return;
    }
    lastModelPublish = now;
    // The line is held by the wait that asks: the model's fields are its own
    // readings, as fresh as its polls.
    const COrvBase& base = arm().robotBase();
    PollSample sample;
    sample.time = now;
    for (int i = 0; i < base.motorCount(); ++i) {
        sample.encoders.push_back(base.motor(i).pvp().position);
        sample.status.push_back(base.motor(i).pvp().status);
    }
    sample.calibrated = allCalibrated(base);
    // The sample has no sensor readings, so publish() keeps the earlier ones.
    publish(std::move(sample));
}

// Changes the records only and sends nothing: the motors keep going until the caller freezes them,
// switches them off or commands them anew.
void ArmCore::endMotions(MotionOutcome outcome, const std::string& reason) {
    {
        std::lock_guard<std::mutex> lock(stateMutex);
        for (auto& record : motions) {
            finish(*record, outcome, reason);
        }
        motions.clear();
    }
    stateChanged.notify_all();
}

// Runs an operation of the arm object that waits by itself. The caller holds the line throughout;
// the cancel check, which the operation calls while it waits, is the one way for state updates,
// the time limit and cancelling to get in.
void ArmCore::runBlocking(const std::function<void(CArmControl&)>& operation,
                          const std::optional<std::chrono::milliseconds>& timeLimit,
                          const std::function<bool()>& cancelCheck) {
    std::optional<SteadyClock::time_point> deadline;
    if (timeLimit) {
        deadline = SteadyClock::now() + *timeLimit;
    }
    bool expired = false;
    CArmControl& a = arm();
    a.setCancelCheck([&] {
        publishFromModel();
        if (deadline && SteadyClock::now() >= *deadline) {
            // A time-out and a cancel both leave the operation as WaitCancelledException; this
            // flag tells them apart afterwards.
            expired = true;
            return true;
        }
        return cancelWaits.load() || (cancelCheck && cancelCheck()) || CancelScope::requested();
    });
    // The check refers to local variables of this call, so it has to be gone before they are, also
    // when the operation throws. Being declared after them, this object is destroyed first.
    struct ClearCheck {
        CArmControl& arm;
        ~ClearCheck() { arm.setCancelCheck({}); }
    } clear{a};
    std::vector<int> every;
    for (int i = 0; i < geometry.motorCount(); ++i) {
        every.push_back(i);
    }
    try {
        operation(a);
    } catch (const WaitCancelledException&) {
        holdOnLine(every);
        if (expired) {
            throw MotorTimeoutException();
        }
        throw;
    } catch (const LineFailureException&) {
        // No freeze is tried here: it would have to go out on the line that has just failed.
        throw;
    } catch (...) {
        // A progress callback that threw, a crash: nothing goes on unwatched.
        try {
            // A second failure is swallowed, so that the throw below passes on the first one.
            holdOnLine(every);
        } catch (const std::exception&) {
        }
        throw;
    }
}

// Body of the poller thread. pollerMutex guards the stop flag, the period and the sensor choice,
// and is let go during the poll, so that startPolling() and stopPolling() need not wait for
// exchanges.
void ArmCore::runPoller() {
    std::unique_lock<std::mutex> lock(pollerMutex);
    SteadyClock::time_point next = SteadyClock::now();
    while (!pollerStop) {
        const bool sensors = pollSensors;
        lock.unlock();
        std::chrono::nanoseconds pause{0};
        try {
            publish(readSample(sensors));
        } catch (const LineFailureException& e) {
            // Ends the running motions as failed; the loop goes on, so a line that comes back is
            // picked up by itself.
            lineFailed(e, std::current_exception());
            pause = kPauseAfterLineFailure;
        } catch (const std::exception& e) {
            // A refused read ('D' answered 0) or the like: the line still works.
            std::lock_guard<std::mutex> guard(stateMutex);
            // Motions go on and the line stays marked as healthy. An exception thrown by a
            // listener ends up here too, since publish() runs the listeners on this thread.
            state.lastError = e.what();
            pause = kPauseAfterLineFailure;
        }
        lock.lock();
        const SteadyClock::time_point now = SteadyClock::now();
        // A late poll does not bring a burst of catching up.
        next = std::max(next + pollPeriod, now) + pause;
        // With a period of 20 ms, a poll done after 5 ms leaves 15 ms to wait. One that took 50 ms
        // sets next to now, so the following poll starts at once, and the ones missed are not made
        // up for.
        if (next > now) {
            pollerWake.wait_until(lock, next, [this] { return pollerStop; });
        }
    }
}

}  // namespace detail

// --- Motion ---------------------------------------------------------------------

bool Motion::done() const {
    // A Motion without a record counts as done, in line with outcome(), which calls it arrived.
    if (!record_) {
        return true;
    }
    if (record_->outcome.load() != MotionOutcome::kRunning) {
        return true;
    }
    // Without the poller nobody else judges: one look at the arm.
    return wait(std::chrono::milliseconds(0));
}

// True once the motion has ended, false when the timeout passes first. With the poller running it
// sleeps until a verdict is announced; without it this thread reads the arm and judges, which
// serves all running motions and not just this one.
bool Motion::wait(std::chrono::milliseconds timeout) const {
    if (!record_) {
        return true;
    }
    const SteadyClock::time_point until = SteadyClock::now() + timeout;
    for (;;) {
        if (record_->outcome.load() != MotionOutcome::kRunning) {
            return true;
        }
        // Holds the core alive for this pass. When it is gone nobody can judge any more, so the
        // outcome as it stands is the answer.
        std::shared_ptr<ArmCore> core = record_->core.lock();
        if (!core) {
            return record_->outcome.load() != MotionOutcome::kRunning;
        }
        if (core->pollerRunning.load()) {
            std::unique_lock<std::mutex> lock(core->stateMutex);
            const bool ended = core->stateChanged.wait_until(lock, until, [&] {
                return record_->outcome.load() != MotionOutcome::kRunning;
            });
            if (ended || SteadyClock::now() >= until) {
                return ended;
            }
            continue;
        }
        const SteadyClock::time_point started = SteadyClock::now();
        try {
            // Sensors are left out, as no verdict depends on them.
            core->publish(core->readSample(false));
        } catch (const LineFailureException& e) {
            // A lost line ends this motion as failed, so the check below returns true; the error
            // reaches the caller through throwIfFailed() rather than from here.
            core->lineFailed(e, std::current_exception());
        }
        if (record_->outcome.load() != MotionOutcome::kRunning) {
            return true;
        }
        const SteadyClock::time_point now = SteadyClock::now();
        // Tested after the reading, so that even a timeout of zero takes one look at the arm.
        if (now >= until) {
            return false;
        }
        // Paced from the start of the pass: a reading that took 4 ms is followed by a sleep of 6
        // ms, cut short at the caller's deadline.
        std::this_thread::sleep_until(std::min(until, started + kWaiterPollPeriod));
    }
}

void Motion::cancel() const {
    if (!record_ || record_->outcome.load() != MotionOutcome::kRunning) {
        return;
    }
    // Declared before the hold so that the core outlives it: the line is released first, then this
    // reference.
    std::shared_ptr<ArmCore> core = record_->core.lock();
    if (!core) {
        return;
    }
    LineHold hold(*core, Priority::kHold);
    {
        std::lock_guard<std::mutex> lock(core->stateMutex);
        // Asked again because the wait for the line may have been long, and a poll may have ended
        // the motion meanwhile. That verdict stands, and no freeze is sent.
        if (record_->outcome.load() != MotionOutcome::kRunning) {
            return;
        }
        core->finish(*record_, MotionOutcome::kCancelled, WaitCancelledException().what());
        auto& motions = core->motions;
        motions.erase(std::remove(motions.begin(), motions.end(), record_), motions.end());
    }
    core->stateChanged.notify_all();
    // Sent after stateMutex is released, since holdOnLine() takes it, but still under the same
    // hold of the line, so no new move can slip in before the freeze.
    core->holdOnLine(record_->motors);
}

MotionOutcome Motion::outcome() const {
    return record_ ? record_->outcome.load() : MotionOutcome::kArrived;
}

std::string Motion::reason() const {
    // The reason may be read only once the outcome shows an end: finish() writes the text first
    // and the outcome last.
    if (!record_ || record_->outcome.load() == MotionOutcome::kRunning) {
        return "";
    }
    return record_->reason;
}

bool Motion::succeeded() const {
    const MotionOutcome o = outcome();
    return o == MotionOutcome::kArrived || o == MotionOutcome::kGripped;
}

// Success and a motion still running pass without a throw. Cancelled and superseded raise the same
// exception; outcome() tells them apart.
void Motion::throwIfFailed() const {
    switch (outcome()) {
        case MotionOutcome::kRunning:
        case MotionOutcome::kArrived:
        case MotionOutcome::kGripped:
            return;
        case MotionOutcome::kStalled:
            throw MotorStalledException();
        case MotionOutcome::kCrashed:
            throw MotorCrashException();
        case MotionOutcome::kTimedOut:
            throw MotorTimeoutException();
        case MotionOutcome::kCancelled:
        case MotionOutcome::kSuperseded:
            throw WaitCancelledException();
        case MotionOutcome::kFailed:
            // The original exception of the line is raised again, with its own type; a failure
            // that kept none becomes a runtime_error with the reason.
            if (record_->failure) {
                std::rethrow_exception(record_->failure);
            }
            throw std::runtime_error(record_->reason);
        case MotionOutcome::kToleranceViolated:
            throw ToleranceViolatedException(record_->reason);
    }
}

const std::vector<int>& Motion::motors() const {
    // A shared empty list, so that a reference can be returned when there is no record.
    static const std::vector<int> none;
    return record_ ? record_->motors : none;
}

const std::vector<std::int32_t>& Motion::targets() const {
    static const std::vector<std::int32_t> none;
    return record_ ? record_->targets : none;
}

// --- Opening and closing ----------------------------------------------------------

Arm::Arm(std::shared_ptr<ArmCore> core) : core_(std::move(core)) {}

ArmMismatchException::ArmMismatchException(const std::string& message) : Exception(message, -47) {}

namespace {

// Reads only: a motor of the file that the arm does not have stays silent or
// refuses the read.
void checkMotorsAnswer(CArmControl& arm, const ArmOptions& options, const std::string& file) {
    COrvBase& base = arm.robotBase();
    for (int i = 0; i < base.motorCount(); ++i) {
        CMotBase& motor = base.motor(i);
        // Stays empty when the motor answers. Errors other than the two caught here say nothing
        // about this motor and go to the caller.
        std::string why;
        try {
            motor.recvPVP();
        } catch (const ReadWriteNotCompleteException&) {
            why = "does not answer";
        } catch (const ParameterReadingException&) {
            why = "is refused by the arm";
        }
        if (why.empty()) {
            continue;
        }
        const std::string message = "motor " + std::to_string(i + 1) + " (slave ID " +
                                    std::to_string(motor.slvID()) + ") of '" + file + "' " + why +
                                    ": is it the configuration of this arm?";
        // A strict open ends at the first motor that does not fit; otherwise each one is reported
        // and the arm opens all the same.
        if (options.strict) {
            throw ArmMismatchException(message);
        }
        if (options.notice) {
            options.notice(message);
        }
    }
}

}  // namespace

std::unique_ptr<Arm> Arm::open(const ArmOptions& options) {
    const std::string file = resolveConfigFile(options.configFile);
    if (options.strict) {
        // Refused whole before anything goes out on the line.
        for (const ConfigFinding& warning : checkConfigFile(file)) {
            if (options.notice) {
                options.notice(formatFinding(warning));
            }
        }
    }
    std::unique_ptr<ArmConnection> connection = ArmConnection::openLine(options.line, options.wrap);
    // Probing switches the motors off, so it is not done at once when the caller already names the
    // kind.
    const auto probe =
        options.motorKind ? CArmControl::MotorKindProbe::kDeferred : options.motorKindProbe;
    connection->createArm(file, probe);
    // Read once the file has been read for the arm: only queries went out.
    safety::EnvelopeLimits limits = safety::readEnvelopeFile(file);
    if (options.motorKind) {
        // Set before the motors are asked below, so that the reads already work with the kind the
        // caller named.
        connection->arm().robotBase().setMotorKind(*options.motorKind);
    }
    if (options.checkMotors) {
        checkMotorsAnswer(connection->arm(), options, file);
    }
    std::unique_ptr<Arm> session = adopt(std::move(connection), options.notice);
    // adopt() has put in an envelope with default limits; the one from the file replaces it before
    // the caller gets the arm.
    session->core_->envelope = detail::makeEnvelope(session->core_->geometry, std::move(limits));
    return session;
}

std::unique_ptr<Arm> Arm::adopt(std::unique_ptr<ArmConnection> connection,
                                std::function<void(const std::string&)> notice) {
    // Takes ownership of a connection whose arm has been created already; an empty pointer or a
    // connection without an arm is a mistake of the caller.
    if (!connection || !connection->hasArm()) {
        throw std::logic_error("Arm::adopt: the connection has no arm");
    }
    auto core = std::make_shared<ArmCore>();
    core->connection = std::move(connection);
    CArmControl& arm = core->connection->arm();
    core->geometry = geometryOf(arm);
    try {
        core->kinematics = makeKinematics(core->geometry);
    } catch (const ZVK::NoKinematicsModelException&) {
        // Joint moves and reads work without one; poses say so by name.
    }
    core->envelope = detail::makeEnvelope(core->geometry, {});
    core->notice = std::move(notice);
    core->streamer = detail::makeStreamer();
    const std::size_t count = static_cast<std::size_t>(core->geometry.motorCount());
    // No target is known yet, because nothing has been commanded through this object.
    core->targets.assign(count, std::nullopt);
    core->off.assign(count, false);
    // A plain pointer on purpose: the core owns the connection and thereby the arm, so a shared
    // pointer kept in the arm's callback would make a cycle and none of them would be freed. The
    // destructor removes the callback before the core goes.
    ArmCore* raw = core.get();
    arm.setMotorKindNotice([raw] {
        if (raw->notice) {
            raw->notice(
                "probing the motor kind first ('A' 0 0), which also switches every motor off");
        }
        // Locked after the notice has run, so that the notice may itself look at the state. The
        // probe switches every motor off, and the state has to say so.
        std::lock_guard<std::mutex> lock(raw->stateMutex);
        raw->off.assign(raw->off.size(), true);
    });
    return std::unique_ptr<Arm>(new Arm(std::move(core)));
}

// Closes in a fixed order: first streaming and polling stop, then waits inside the arm object are
// told to end so that the line comes free, then running motions are cancelled and their motors
// frozen, and last the connection goes. Reversed, a freeze would find no line to go out on.
Arm::~Arm() {
    core_->stopStreaming();
    stopPolling();
    core_->closing = true;
    core_->cancelWaits = true;
    std::vector<int> toHold;
    {
        std::lock_guard<std::mutex> lock(core_->stateMutex);
        for (auto& record : core_->motions) {
            core_->finish(*record, MotionOutcome::kCancelled, "the arm was closed");
            toHold.insert(toHold.end(), record->motors.begin(), record->motors.end());
        }
        core_->motions.clear();
    }
    core_->stateChanged.notify_all();
    // unique() drops equal neighbours only, so the list is sorted first; each motor is then frozen
    // once.
    std::sort(toHold.begin(), toHold.end());
    toHold.erase(std::unique(toHold.begin(), toHold.end()), toHold.end());
    core_->holdQuietly(toHold);
    // The line is held while the connection is destroyed, so that no exchange is under way. The
    // core itself lives until after this body, which lets the hold be released safely.
    LineHold hold(*core_, Priority::kHold);
    core_->arm().setMotorKindNotice({});
    core_->arm().setCancelCheck({});
    core_->connection.reset();
}

const ArmGeometry& Arm::geometry() const { return core_->geometry; }

std::string Arm::describe() const { return core_->connection->address().describe(); }

bool Arm::firmwareAnswered() const { return core_->connection->firmwareAnswered(); }

void Arm::lockLine() { core_->lockLine(Priority::kCommand); }

void Arm::unlockLine() { core_->unlockLine(); }

// Hands out the arm without taking the line. The caller brackets its use with lockLine() and
// unlockLine(), or its exchanges would mix with those of the poller.
CArmControl& Arm::lineArm() { return core_->arm(); }

// --- State ------------------------------------------------------------------------

void Arm::startPolling(std::chrono::microseconds period, bool readSensors) {
    std::unique_lock<std::mutex> lock(core_->pollerMutex);
    core_->pollPeriod = period;
    core_->pollSensors = readSensors;
    // Already polling: only the period and the sensor choice change, and no second thread is
    // started.
    if (core_->poller.joinable()) {
        core_->pollerWake.notify_all();
        return;
    }
    core_->pollerStop = false;
    // Set before the thread exists, so that waiters rely on the poller from now on instead of
    // reading the arm beside it.
    core_->pollerRunning = true;
    // The thread works on a plain pointer, so it has to be joined before the core goes; the
    // destructor sees to that through stopPolling().
    ArmCore* core = core_.get();
    core_->poller = std::thread([core] { core->runPoller(); });
}

void Arm::stopPolling() {
    // The thread is moved out under the lock and joined outside it: runPoller() needs pollerMutex
    // to see the stop flag, so joining with the lock held would never end. Not to be called from a
    // listener on the poller thread, which would be joining itself. Calling it with no poller
    // running is harmless.
    std::thread poller;
    {
        std::lock_guard<std::mutex> lock(core_->pollerMutex);
        core_->pollerStop = true;
        poller = std::move(core_->poller);
    }
    core_->pollerWake.notify_all();
    if (poller.joinable()) {
        poller.join();
    }
    core_->pollerRunning = false;
    // Waiters that counted on the poller now poll themselves.
    core_->stateChanged.notify_all();
}

bool Arm::polling() const { return core_->pollerRunning.load(); }

ArmState Arm::snapshot() const {
    std::lock_guard<std::mutex> lock(core_->stateMutex);
    return core_->state;
}

std::optional<ArmState> Arm::waitForState(std::uint64_t afterSequence,
                                          std::chrono::milliseconds timeout) const {
    // Sends nothing itself: it needs the poller or another thread to publish. Given 7 it returns
    // the state with sequence 8 or later, at once if that is there already. A line failure keeps
    // the sequence and so does not end this wait.
    std::unique_lock<std::mutex> lock(core_->stateMutex);
    if (!core_->stateChanged.wait_for(lock, timeout,
                                      [&] { return core_->state.sequence > afterSequence; })) {
        return std::nullopt;
    }
    return core_->state;
}

ArmState Arm::poll() {
    try {
        core_->publish(core_->readSample(false));
    } catch (const LineFailureException& e) {
        // The failure is both recorded for waiters and listeners and thrown to the caller; other
        // errors are only thrown.
        core_->lineFailed(e, std::current_exception());
        throw;
    }
    return snapshot();
}

bool Arm::calibrated() const {
    // Answers from the model without an exchange, but waits for the line, since a calibration in
    // another thread may be changing these fields.
    LineHold hold(*core_, Priority::kCommand);
    return allCalibrated(core_->arm().robotBase());
}

// Keeps a plain pointer to the Arm, so a subscription must not outlive it. One that was moved from
// has no arm and ends nothing.
Arm::Subscription::~Subscription() {
    if (arm_ != nullptr) {
        arm_->unsubscribe(id_);
    }
}

Arm::Subscription::Subscription(Subscription&& other) noexcept
    : arm_(std::exchange(other.arm_, nullptr)), id_(other.id_) {}

Arm::Subscription& Arm::Subscription::operator=(Subscription&& other) noexcept {
    if (this != &other) {
        // The subscription held so far is ended first; otherwise its listener would stay
        // registered with no one left to remove it.
        if (arm_ != nullptr) {
            arm_->unsubscribe(id_);
        }
        arm_ = std::exchange(other.arm_, nullptr);
        id_ = other.id_;
    }
    return *this;
}

// The listener runs on whichever thread publishes: the poller, a waiter, or a calibration that
// holds the line, in which case a call that needs the line is refused with an exception.
Arm::Subscription Arm::subscribe(std::function<void(const ArmState&)> listener) {
    std::lock_guard<std::mutex> lock(core_->stateMutex);
    const std::uint64_t id = core_->nextListener++;
    core_->listeners.emplace(id, std::move(listener));
    return Subscription(this, id);
}

// A publish that has already copied the listeners may still call this one after the return, so
// what it refers to must live a little longer.
void Arm::unsubscribe(std::uint64_t id) {
    std::lock_guard<std::mutex> lock(core_->stateMutex);
    core_->listeners.erase(id);
}

// --- Reads --------------------------------------------------------------------------

std::vector<std::int32_t> Arm::readEncoders() {
    LineHold hold(*core_, Priority::kCommand);
    return core_->arm().readAllEncoders(true);
}

std::int32_t Arm::readEncoder(int motor) {
    LineHold hold(*core_, Priority::kCommand);
    return core_->arm().readMotorEncoder(motor, true);
}

std::vector<double> Arm::readJoints() {
    const std::vector<std::int32_t> encoders = readEncoders();
    std::vector<double> joints;
    for (std::size_t i = 0; i < encoders.size(); ++i) {
        joints.push_back(core_->geometry.radians(static_cast<int>(i), encoders[i]));
    }
    return joints;
}

Pose Arm::readPose() {
    // Asked before the read, so that an arm without a model costs no exchange.
    if (!core_->kinematics) {
        throw ZVK::NoKinematicsModelException(core_->geometry.modelName);
    }
    const std::vector<std::int32_t> encoders = readEncoders();
    std::vector<double> pose(6, 0.0);
    core_->kinematics->forwardKinematics(pose, encoders);
    return Pose{pose[0], pose[1], pose[2], pose[3], pose[4], pose[5]};
}

std::vector<std::int16_t> Arm::readSensors(int controller) {
    LineHold hold(*core_, Priority::kCommand);
    COrvBase& base = core_->arm().robotBase();
    if (controller < 0 || controller >= base.sensorControllerCount()) {
        throw std::out_of_range("sensor controller " + std::to_string(controller) +
                                " not on this arm");
    }
    CSctBase& sensors = base.sensorController(controller);
    sensors.recvDAT();
    return sensors.data();
}

// --- Moves ----------------------------------------------------------------------------

namespace {

// Checks the length, the range and repeats before any index is used. A repeated motor would have
// two targets in one motion and could not arrive at both.
void requireDistinctMotors(const ArmGeometry& geometry, const std::vector<int>& motors,
                           std::size_t targetCount) {
    if (motors.size() != targetCount) {
        throw std::invalid_argument(std::to_string(motors.size()) + " motors for " +
                                    std::to_string(targetCount) + " targets");
    }
    for (std::size_t k = 0; k < motors.size(); ++k) {
        const int motor = motors[k];
        if (motor < 0 || motor >= geometry.motorCount()) {
            throw std::out_of_range("motor index " + std::to_string(motor) + " outside 0 to " +
                                    std::to_string(geometry.motorCount() - 1));
        }
        // Looks only at the entries before k: for {0, 2, 0} the third entry is found at position 0
        // and refused. The end of that stretch means not found.
        if (std::find(motors.begin(), motors.begin() + static_cast<long>(k), motor) !=
            motors.begin() + static_cast<long>(k)) {
            throw std::invalid_argument("motor " + std::to_string(motor) + " given twice");
        }
    }
}

void requireOnePerMotor(const ArmGeometry& geometry, std::size_t count) {
    if (count != static_cast<std::size_t>(geometry.motorCount())) {
        throw std::invalid_argument(
            "one target per motor: " + std::to_string(geometry.motorCount()) + " wanted, " +
            std::to_string(count) + " given");
    }
}

std::vector<int> everyMotor(const ArmGeometry& geometry) {
    std::vector<int> motors;
    for (int i = 0; i < geometry.motorCount(); ++i) {
        motors.push_back(i);
    }
    return motors;
}

void requireFinitePose(const Pose& pose) {
    for (double v : pose.values()) {
        requireFinite(v, "pose");
    }
}

}  // namespace

Motion Arm::moveMotors(const std::vector<int>& motors, const std::vector<std::int32_t>& counts,
                       const MoveOptions& options) {
    // Everything that can be refused is checked before the line is taken, so a bad target for one
    // motor leaves all of them where they are.
    const ArmGeometry& geometry = core_->geometry;
    requireDistinctMotors(geometry, motors, counts.size());
    for (std::size_t k = 0; k < motors.size(); ++k) {
        if (!geometry.inRange(motors[k], counts[k])) {
            throw MotorOutOfRangeException();
        }
    }
    core_->checkEnvelope(motors, counts);
    // judge() wants the distance to be less than the tolerance, so with 0 not even an exact hit
    // would count as arrived.
    if (options.tolerance < 1) {
        throw std::invalid_argument("tolerance must be at least 1 count, not " +
                                    std::to_string(options.tolerance));
    }
    auto record = std::make_shared<Motion::Record>();
    record->core = core_;
    record->motors = motors;
    record->targets = counts;
    record->tolerance = options.tolerance;
    // Only a move of the last motor alone is a gripper move, where stopping short means an object
    // is held. Moved together with others, the same motor stopping short is a stall.
    record->gripper = geometry.gripperPresent && motors.size() == 1 &&
                      motors.front() == geometry.motorCount() - 1;
    record->holdAtTimeLimit = options.holdAtTimeLimit;
    record->endOnStall = options.endOnStall;
    {
        // Held from the first command until the record is in the list, so that no poll judges
        // older motions while their motors already have new targets.
        LineHold hold(*core_, Priority::kCommand);
        CArmControl& arm = core_->arm();
        std::size_t sent = 0;
        try {
            for (; sent < motors.size(); ++sent) {
                arm.moveMotorToEncoder(motors[sent], counts[sent], false, options.tolerance, 0);
            }
        } catch (...) {
            // Some motors may have their new targets: nobody will watch them.
            std::vector<int> started(motors.begin(), motors.begin() + static_cast<long>(sent));
            // sent counts the commands that returned: when the second of three throws it is 1, and
            // the first motor is frozen. If the freeze fails as well, the caller still gets the
            // first error.
            try {
                core_->holdOnLine(started);
            } catch (const std::exception&) {
            }
            throw;
        }
        // Taken after the last command, so the time spent waiting for the line does not use up the
        // time limit.
        record->started = SteadyClock::now();
        if (options.timeLimit) {
            record->deadline = record->started + *options.timeLimit;
        }
        // The targets and the list change under one lock, so a snapshot cannot show the new
        // targets beside the motion they replace.
        std::lock_guard<std::mutex> lock(core_->stateMutex);
        for (std::size_t k = 0; k < motors.size(); ++k) {
            core_->targets[static_cast<std::size_t>(motors[k])] = counts[k];
        }
        core_->takeOver(record);
    }
    // takeOver() may have ended older motions; this wakes whoever waits for them.
    core_->stateChanged.notify_all();
    return awaitMotion(Motion(record), options);
}

Motion Arm::awaitMotion(Motion motion, const MoveOptions& options) {
    if (!options.wait) {
        return motion;
    }
    const auto slice = std::chrono::milliseconds(CancelCheck::kSliceMs);
    // Waits in slices so that the caller's check and the thread's cancel scope are asked now and
    // then during a long move.
    while (!motion.wait(slice)) {
        if ((options.cancelCheck && options.cancelCheck()) || CancelScope::requested()) {
            // The caller is going away: nothing of the arm goes on unwatched.
            hold();
            throw WaitCancelledException();
        }
    }
    // A caller that waits learns of a bad end by an exception; one that does not wait has to ask
    // the Motion.
    motion.throwIfFailed();
    return motion;
}

Motion Arm::moveEncoder(int motor, std::int32_t counts, const MoveOptions& options) {
    return moveMotors({motor}, {counts}, options);
}

Motion Arm::moveEncoders(const std::vector<std::int32_t>& counts, const MoveOptions& options) {
    requireOnePerMotor(core_->geometry, counts.size());
    return moveMotors(everyMotor(core_->geometry), counts, options);
}

Motion Arm::moveJoint(int motor, double radians, const MoveOptions& options) {
    requireFinite(radians, "joint angle");
    return moveMotors({motor}, {core_->geometry.countsOfRadians(motor, radians)}, options);
}

Motion Arm::moveJoints(const std::vector<double>& radians, const MoveOptions& options) {
    const ArmGeometry& geometry = core_->geometry;
    requireOnePerMotor(geometry, radians.size());
    std::vector<std::int32_t> counts;
    for (std::size_t i = 0; i < radians.size(); ++i) {
        requireFinite(radians[i], "joint angle");
        counts.push_back(geometry.countsOfRadians(static_cast<int>(i), radians[i]));
    }
    return moveMotors(everyMotor(geometry), counts, options);
}

std::vector<std::int32_t> Arm::inverse(const Pose& pose,
                                       const std::optional<std::vector<std::int32_t>>& near) {
    requireFinitePose(pose);
    if (!core_->kinematics) {
        throw ZVK::NoKinematicsModelException(core_->geometry.modelName);
    }
    std::vector<std::int32_t> from;
    // A start given by the caller saves the read and lets a pose be solved for a position the arm
    // is not in; it still needs one value per motor.
    if (near) {
        requireOnePerMotor(core_->geometry, near->size());
        from = *near;
    } else {
        from = readEncoders();
    }
    // A motor the model leaves alone keeps its present position.
    std::vector<std::int32_t> solution = from;
    const std::array<double, 6> values = pose.values();
    core_->kinematics->inverseKinematics(solution.begin(),
                                         std::vector<double>(values.begin(), values.end()), from);
    return solution;
}

Motion Arm::moveTo(const Pose& pose, const MoveOptions& options) {
    const std::vector<std::int32_t> solution = inverse(pose);
    // The model is there: inverse() would have thrown without one.
    const int moved = core_->kinematics->motorCount();
    std::vector<int> motors;
    std::vector<std::int32_t> counts;
    // Commands only the motors the model covers: with six motors and a model of five, motor 5 is
    // left out and a motion it is in goes on.
    for (int i = 0; i < moved && i < core_->geometry.motorCount(); ++i) {
        motors.push_back(i);
        counts.push_back(solution[static_cast<std::size_t>(i)]);
    }
    return moveMotors(motors, counts, options);
}

Motion Arm::moveGripper(bool open, const MoveOptions& options) {
    const ArmGeometry& geometry = core_->geometry;
    if (!geometry.gripperPresent) {
        throw std::logic_error("the configuration has no gripper");
    }
    // Sent as a move of one motor, which is what lets a stop on an object end as gripped.
    return moveMotors({geometry.motorCount() - 1},
                      {open ? geometry.gripperOpenEncoders : geometry.gripperCloseEncoders},
                      options);
}

void Arm::hold() {
    // Ends a wait of the arm object's own (calibration) that holds the line.
    core_->cancelWaits = true;
    // This wait does not ask the cancel scope, so it also works when awaitMotion() calls it
    // because that very scope asked to stop.
    LineHold hold(*core_, Priority::kHold);
    // Cleared once the line is ours, as the interrupted wait has then ended; left set, it would
    // cancel the next calibration at its first check.
    core_->cancelWaits = false;
    core_->endMotions(MotionOutcome::kCancelled, "held");
    core_->holdOnLine(everyMotor(core_->geometry));
}

void Arm::motorsOff() {
    LineHold hold(*core_, Priority::kCommand);
    // Ended before the motors lose power, so that no later poll takes motors that have gone slack
    // for stalled ones.
    core_->endMotions(MotionOutcome::kCancelled, "motors switched off");
    core_->arm().deactivateAllMotors();
    std::lock_guard<std::mutex> lock(core_->stateMutex);
    core_->targets.assign(core_->targets.size(), std::nullopt);
    // Stays true until a new motion or a freeze takes the motor.
    core_->off.assign(core_->off.size(), true);
}

void Arm::calibrate(const CalibrateOptions& options) {
    LineHold hold(*core_, Priority::kCommand);
    // The older targets mean nothing once calibration drives the motors, so their motions are not
    // left to be judged. The line stays taken for the whole run; the state is kept up from the
    // model meanwhile.
    core_->endMotions(MotionOutcome::kSuperseded, "calibration took the arm");
    core_->runBlocking([&](CArmControl& arm) { arm.calibrateAllMotors(options.progress); },
                       options.timeLimit, options.cancelCheck);
}

void Arm::moveSynchronised(const std::vector<std::int32_t>& counts, std::int16_t velocity,
                           std::uint8_t acceleration, const MoveOptions& options) {
    const ArmGeometry& geometry = core_->geometry;
    requireOnePerMotor(geometry, counts.size());
    // All targets are checked before the running motions are ended, so a refused call leaves them
    // untouched.
    for (std::size_t i = 0; i < counts.size(); ++i) {
        if (!geometry.inRange(static_cast<int>(i), counts[i])) {
            throw MotorOutOfRangeException();
        }
    }
    // Blocks until the move is over, whatever options.wait says, and gives no Motion: the outcome
    // is a plain return or an exception. Of the options, the tolerance, the time limit and the
    // cancel check are used.
    LineHold hold(*core_, Priority::kCommand);
    core_->endMotions(MotionOutcome::kSuperseded, "a synchronised move took the arm");
    core_->runBlocking(
        [&](CArmControl& arm) {
            arm.moveAllMotorsSynchronised(counts, velocity, acceleration, options.tolerance);
        },
        options.timeLimit, options.cancelCheck);
}

void Arm::setSpeedLimit(std::optional<int> motor, std::int16_t speed) {
    // Changed under the line, so a new limit falls between whole moves and not between the
    // commands of one moveMotors() call.
    LineHold hold(*core_, Priority::kCommand);
    if (motor) {
        core_->arm().setMotorVelocityLimit(*motor, speed);
    } else {
        core_->arm().setAllVelocityLimits(speed);
    }
}

void Arm::setAccelerationLimit(std::optional<int> motor, std::uint8_t acceleration) {
    LineHold hold(*core_, Priority::kCommand);
    if (motor) {
        core_->arm().setMotorAccelerationLimit(*motor, acceleration);
    } else {
        core_->arm().setAllAccelerationLimits(acceleration);
    }
}

std::vector<std::int16_t> Arm::speedLimits() const {
    // One hold for the whole list, so that a change of all limits in another thread is seen either
    // entirely or not at all.
    LineHold hold(*core_, Priority::kCommand);
    std::vector<std::int16_t> limits;
    for (int i = 0; i < core_->arm().motorCount(); ++i) {
        limits.push_back(core_->arm().motorVelocityLimit(i));
    }
    return limits;
}

std::vector<std::uint8_t> Arm::accelerationLimits() const {
    LineHold hold(*core_, Priority::kCommand);
    std::vector<std::uint8_t> limits;
    for (int i = 0; i < core_->arm().motorCount(); ++i) {
        limits.push_back(core_->arm().motorAccelerationLimit(i));
    }
    return limits;
}

}  // namespace jorvane
