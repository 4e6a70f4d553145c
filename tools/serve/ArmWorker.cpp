/*
 * Drives the arm from one thread and turns queued commands into watched motor moves. submit() and
 * requestStop() only store work under mutex_ and wake that thread; run() takes it, carries out a
 * stop first, then the commands in order, and polls when a poll is due. A started move stays in
 * moves_ until a poll, a newer move, a calibration or a stop ends it with an answer. moves_ and
 * state_ have no lock because the methods called from other threads leave them alone.
 */
#include "ArmWorker.h"

#include <algorithm>
#include <cmath>
#include <cstdlib>
#include <iterator>
#include <sstream>
#include <stdexcept>
#include <utility>

#include "jorvane/arm/CArmControl.h"
#include "jorvane/common/Exception.h"
#include "jorvane/kinematics/JointParameters.h"
#include "jorvane/kinematics/NoSolutionException.h"

namespace jorvane::serve {

namespace {

using Clock = std::chrono::steady_clock;
using namespace std::chrono_literals;

// The library's own whole-arm wait counts a motor as arrived within 99 counts.
constexpr std::int32_t kArrivalTolerance = 100;
// A move none of whose motors is moving any more, this many polls in a row and
// no sooner than kSettleTime after it was sent, has ended short of its target.
constexpr int kRestingPollsToGiveUp = 3;
constexpr auto kSettleTime = 300ms;
// After a failed exchange: the library has already retried, so do not hammer
// a line that is gone.
constexpr auto kPauseAfterLineFailure = 200ms;
constexpr auto kSnapshotDuringWaits = 100ms;

constexpr const char* kJointTarget = "joint_target";
constexpr const char* kPoseTarget = "pose_target";
constexpr const char* kGripper = "gripper";
constexpr const char* kCalibrate = "calibrate";
constexpr const char* kStop = "stop";

// Four decimals for refusal texts: 1.5 becomes "1.5000".
std::string fixed(double value) {
    std::ostringstream out;
    out.precision(4);
    out << std::fixed << value;
    return out.str();
}

// One overload for each type in Command. A type added to the variant does not compile until it has
// a name here; carryOut() needs a branch for it as well, since its last branch takes the rest for
// a calibration.
struct CommandNames {
    const char* operator()(const JointTarget&) const { return kJointTarget; }
    const char* operator()(const PoseTarget&) const { return kPoseTarget; }
    const char* operator()(const GripperCommand&) const { return kGripper; }
    const char* operator()(const CalibrateCommand&) const { return kCalibrate; }
};

const char* commandName(const Command& command) { return std::visit(CommandNames{}, command); }

// The reference points into the command and is valid only as long as that is. The lambda's written
// return type matters: without it the id would be copied and the reference would dangle.
const std::string& commandId(const Command& command) {
    return std::visit([](const auto& c) -> const std::string& { return c.id; }, command);
}

// A refusal carries its text out of the start functions; nothing was sent.
struct Refusal {
    // The type does not derive from std::exception, so carryOut() can tell a refusal from a
    // failure by its handler.
    std::string reason;
};

}  // namespace

// Entry i of jointNames_ names motor i, which startJointTarget() relies on when it looks names up.
// Six motors with a gripper give joint1 to joint5 and gripper; without one the last is joint6.
ArmWorker::ArmWorker(CArmControl& arm, ArmEvents& events, Settings settings)
    : arm_(arm), events_(events), settings_(settings) {
    const int count = arm_.motorCount();
    for (int i = 0; i < count; ++i) {
        const bool gripper = arm_.gripperIsPresent() && i == count - 1;
        jointNames_.push_back(gripper ? "gripper" : "joint" + std::to_string(i + 1));
    }
    state_.positions.assign(static_cast<std::size_t>(count), 0.0);
    state_.velocities.assign(static_cast<std::size_t>(count), 0.0);
}

ArmWorker::~ArmWorker() { shutdown(); }

void ArmWorker::start() {
    // Assigning to a std::thread that is still joinable would end the process, hence the test.
    if (thread_.joinable()) {
        throw std::logic_error("ArmWorker::start: already running");
    }
    thread_ = std::thread([this] { run(); });
}

// Must be called from a thread other than the line thread, which it joins. quit_ ends the waiting
// in takeWork(), and cancelWaits_ ends a calibration through waitTick(); without the second, the
// join would last as long as the calibration. A repeated call finds nothing to join.
void ArmWorker::shutdown() {
    {
        std::lock_guard<std::mutex> lock(mutex_);
        quit_ = true;
    }
    cancelWaits_ = true;
    wake_.notify_all();
    if (thread_.joinable()) {
        thread_.join();
    }
}

void ArmWorker::submit(Command command) {
    {
        std::lock_guard<std::mutex> lock(mutex_);
        queue_.push_back(std::move(command));
    }
    wake_.notify_all();
}

// Setting the queued commands aside and storing the stop happen under one lock. A command
// submitted before the stop is thus answered as stopped, while one submitted after it stays in
// queue_ and runs once the stop is done.
void ArmWorker::requestStop(std::string id) {
    {
        std::lock_guard<std::mutex> lock(mutex_);
        std::move(queue_.begin(), queue_.end(), std::back_inserter(cancelledQueue_));
        queue_.clear();
        stopId_ = std::move(id);
    }
    cancelWaits_ = true;
    wake_.notify_all();
}

// Sleeps until there is work, the end is asked for, or until is reached. A timeout also returns
// true, with nothing filled in, and lets run() do its poll. Only false means that the thread
// should end.
bool ArmWorker::takeWork(std::optional<std::string>& stopId, std::deque<Command>& commands,
                         std::deque<Command>& cancelled, Clock::time_point until) {
    std::unique_lock<std::mutex> lock(mutex_);
    wake_.wait_until(lock, until, [&] { return quit_ || stopId_ || !queue_.empty(); });
    if (quit_) {
        // Quitting goes before the work: what is still queued is not carried out.
        return false;
    }
    stopId.swap(stopId_);
    stopId_.reset();
    // Swapping with the caller's empty queues keeps the lock short; the commands then run without
    // it, and submit() does not have to wait for the arm.
    commands.swap(queue_);
    cancelled.swap(cancelledQueue_);
    // A stop that arrives from here on belongs to the next round.
    if (stopId) {
        cancelWaits_ = false;
    }
    return true;
}

void ArmWorker::run() {
    // The library's waits call this between their own readings and break off when it returns true.
    // It captures this, so it is taken out again before the thread ends.
    arm_.setCancelCheck([this] { return waitTick(); });
    Clock::time_point nextPoll = Clock::now();
    for (;;) {
        std::optional<std::string> stopId;
        std::deque<Command> commands;
        std::deque<Command> cancelled;
        if (!takeWork(stopId, commands, cancelled, nextPoll)) {
            arm_.setCancelCheck({});
            return;
        }
        if (stopId) {
            carryOutStop(*stopId, cancelled);
        }
        for (const Command& command : commands) {
            carryOut(command);
        }
        // Taken before poll(), so the time a poll needs does not shift the schedule. With a period
        // of 50 ms, a poll due at 1000 and run at 1010 makes the next one due at 1050; run at
        // 1230, the next is due at 1230.
        const Clock::time_point now = Clock::now();
        if (now >= nextPoll) {
            poll();
            // A late poll does not bring a burst of catching up.
            nextPoll = std::max(nextPoll + settings_.pollPeriod, now);
        }
    }
}

// --- Commands -----------------------------------------------------------------

void ArmWorker::carryOutStop(const std::string& id, std::deque<Command>& cancelled) {
    // The hold comes before the answers, so that "stopped" is said only after it went through. If
    // it fails, moves_ is left as it is and later polls go on watching those moves.
    try {
        arm_.holdAllMotors();
    } catch (const LineFailureException& e) {
        lineFailed(e.what());
        answer(kStop, id, kResultFailed, e.what());
        return;
    } catch (const Exception& e) {
        answer(kStop, id, kResultFailed, e.what());
        return;
    }
    for (ActiveMove& move : moves_) {
        finish(move, kResultStopped, "stop");
    }
    moves_.clear();
    for (const Command& command : cancelled) {
        answer(commandName(command), commandId(command), kResultStopped, "stop before it ran");
    }
    answer(kStop, id, kResultReached);
}

void ArmWorker::carryOut(const Command& command) {
    const char* name = commandName(command);
    const std::string& id = commandId(command);
    // The start functions and calibrate() answer "accepted" themselves. The handlers below answer
    // for commands that end by an exception, from the particular types to the general one: a line
    // failure has to be met before std::exception to mark the line as failed.
    try {
        if (const auto* joint = std::get_if<JointTarget>(&command)) {
            startJointTarget(*joint);
        } else if (const auto* pose = std::get_if<PoseTarget>(&command)) {
            startPoseTarget(*pose);
        } else if (const auto* gripper = std::get_if<GripperCommand>(&command)) {
            startGripper(*gripper);
        } else {
            calibrate(std::get<CalibrateCommand>(command));
        }
    } catch (const Refusal& refusal) {
        answer(name, id, kResultRefused, refusal.reason);
    } catch (const WaitCancelledException&) {
        // A stop or the node's end: nothing may go on moving unwatched.
        try {
            // The hold needs its own try: an exception thrown inside a handler is not caught by
            // the handlers next to it and would leave the line thread.
            arm_.holdAllMotors();
        } catch (const LineFailureException& e) {
            lineFailed(e.what());
        } catch (const Exception& e) {
            state_.lastError = e.what();
        }
        answer(name, id, kResultStopped, "stop");
    } catch (const LineFailureException& e) {
        // The line failed while sending: some motors may have their target.
        lineFailed(e.what());
        answer(name, id, kResultFailed, e.what());
    } catch (const std::exception& e) {
        answer(name, id, kResultFailed, e.what());
    }
}

// Works in three steps: find the motors, check each target, then send. The refusals come before
// startMove(), so a target with one bad joint moves none of the others.
void ArmWorker::startJointTarget(const JointTarget& target) {
    if (!armCalibrated()) {
        throw Refusal{kReasonNotCalibrated};
    }
    const int count = arm_.motorCount();
    // motors[k] belongs to positions[k], whatever order the sender chose: the names joint3, joint1
    // give the motors 2, 0. Motors that are not named are left alone.
    std::vector<int> motors;
    if (target.names.empty()) {
        if (target.positions.size() != static_cast<std::size_t>(count)) {
            throw Refusal{std::string(kReasonBadTarget) + ": " +
                          std::to_string(target.positions.size()) + " positions for " +
                          std::to_string(count) + " joints"};
        }
        for (int i = 0; i < count; ++i) {
            motors.push_back(i);
        }
    } else {
        if (target.names.size() != target.positions.size()) {
            throw Refusal{std::string(kReasonBadTarget) + ": " +
                          std::to_string(target.names.size()) + " names for " +
                          std::to_string(target.positions.size()) + " positions"};
        }
        for (const std::string& name : target.names) {
            const auto at = std::find(jointNames_.begin(), jointNames_.end(), name);
            if (at == jointNames_.end()) {
                throw Refusal{std::string(kReasonBadTarget) + ": no joint '" + name + "'"};
            }
            const int motor = static_cast<int>(at - jointNames_.begin());
            // Two positions for one motor would contradict each other, so the whole target is
            // refused.
            if (std::find(motors.begin(), motors.end(), motor) != motors.end()) {
                throw Refusal{std::string(kReasonBadTarget) + ": joint '" + name + "' twice"};
            }
            motors.push_back(motor);
        }
    }

    ActiveMove move;
    move.command = kJointTarget;
    move.id = target.id;
    move.motors = motors;
    for (std::size_t k = 0; k < motors.size(); ++k) {
        const int motor = motors[k];
        const double angle = target.positions[k];
        const CMotBase& m = arm_.robotBase().motor(motor);
        // Comes first because a NaN makes comparisons false and could slip through a range test.
        if (!std::isfinite(angle)) {
            throw Refusal{std::string(kReasonBadTarget) + ": " + jointNames_[motor] +
                          " is not a finite angle"};
        }
        // The offset may be the larger of the two ends, so the text sorts them: an offset of 2.5
        // and an end of -1 are shown as [-1.0000, 2.5000].
        const double a = m.jointParameters().angleOffset;
        const double b = m.jointParameters().angleEnd;
        const std::string outOfRange = std::string(kReasonOutOfRange) + ": " + jointNames_[motor] +
                                       " " + fixed(angle) + " rad outside [" +
                                       fixed(std::min(a, b)) + ", " + fixed(std::max(a, b)) + "]";
        if (!arm_.isMotorAngleInRange(motor, angle)) {
            throw Refusal{outOfRange};
        }
        const std::int32_t encoder = ZVK::angleToEncoder(angle, m.jointParameters());
        // The angle passed its own test, but the motor is sent counts; the converted value is held
        // against the encoder limits too.
        if (!m.encoderInRange(encoder)) {
            throw Refusal{outOfRange};
        }
        move.targets.push_back(encoder);
    }
    startMove(std::move(move));
}

void ArmWorker::startPoseTarget(const PoseTarget& target) {
    if (!armCalibrated()) {
        throw Refusal{kReasonNotCalibrated};
    }
    // Checked before the arm is read, so a useless pose costs no exchange on the line.
    for (double value : target.pose) {
        if (!std::isfinite(value)) {
            throw Refusal{std::string(kReasonBadTarget) + ": pose is not finite"};
        }
    }
    const int count = arm_.motorCount();
    std::vector<std::int32_t> present(static_cast<std::size_t>(count), 0);
    // The solver gets the motors' present counts along with the pose. They are read now, not taken
    // from the last poll, and a failure on the line passes through to carryOut().
    arm_.readAllEncodersInto(present.begin(), present.end(), true);
    std::vector<std::int32_t> solution(static_cast<std::size_t>(count), 0);
    // std::domain_error is a logic_error, so the handler for runtime_error would not take it; that
    // is why it has one of its own.
    try {
        const auto& p = target.pose;
        arm_.computeInverseFrom(p[0], p[1], p[2], p[3], p[4], p[5], solution.begin(), present);
    } catch (const ZVK::NoSolutionException&) {
        throw Refusal{kReasonNoSolution};
    } catch (const std::domain_error&) {
        // A model without a filter gives angles that are not finite for a
        // point out of its reach.
        throw Refusal{kReasonNoSolution};
    } catch (const std::runtime_error& e) {
        // No kinematics model for this arm's model name.
        throw Refusal{std::string(kReasonNoSolution) + ": " + e.what()};
    }

    ActiveMove move;
    move.command = kPoseTarget;
    move.id = target.id;
    // The geometry leaves the gripper where it is: it is not commanded, so a
    // gripper move in progress goes on.
    const int moved = arm_.gripperIsPresent() ? count - 1 : count;
    // With six motors and a gripper this covers motors 0 to 4. No motor is sent anything until the
    // loop has accepted them all.
    for (int i = 0; i < moved; ++i) {
        const std::int32_t encoder = solution[static_cast<std::size_t>(i)];
        if (!arm_.robotBase().motor(i).encoderInRange(encoder)) {
            throw Refusal{std::string(kReasonOutOfRange) + ": " + jointNames_[i] + " would need " +
                          std::to_string(encoder) + " counts"};
        }
        move.motors.push_back(i);
        move.targets.push_back(encoder);
    }
    startMove(std::move(move));
}

void ArmWorker::startGripper(const GripperCommand& command) {
    // Has to come first: only with a gripper present is the last motor, used below, the gripper.
    if (!arm_.gripperIsPresent()) {
        throw Refusal{std::string(kReasonBadTarget) + ": the arm has no gripper"};
    }
    if (!armCalibrated()) {
        throw Refusal{kReasonNotCalibrated};
    }
    ActiveMove move;
    move.command = kGripper;
    move.id = command.id;
    // Tells watchMoves() to count a stall as reached, where an arm move would have failed.
    move.gripper = true;
    move.motors = {arm_.motorCount() - 1};
    move.targets = {command.close ? arm_.gripperCloseEncoders() : arm_.gripperOpenEncoders()};
    if (!arm_.robotBase().motor(move.motors[0]).encoderInRange(move.targets[0])) {
        throw Refusal{std::string(kReasonOutOfRange) + ": the gripper's " +
                      (command.close ? "closed" : "open") + " position"};
    }
    startMove(std::move(move));
}

void ArmWorker::startMove(ActiveMove move) {
    // Every target was checked: a range failure cannot leave some motors sent.
    for (std::size_t k = 0; k < move.motors.size(); ++k) {
        // The targets go out before the older moves are ended, so a send that throws leaves their
        // entries in moves_.
        arm_.moveMotorToEncoder(move.motors[k], move.targets[k], false, kArrivalTolerance, 0);
    }
    // A newer move takes over the motors it shares with older ones.
    for (auto it = moves_.begin(); it != moves_.end();) {
        // One motor in common is enough. An arm move on motors 0 to 4 and a gripper move on motor
        // 5 share none, so both go on and are answered separately.
        const bool shares = std::any_of(it->motors.begin(), it->motors.end(), [&](int m) {
            return std::find(move.motors.begin(), move.motors.end(), m) != move.motors.end();
        });
        if (shares) {
            finish(*it, kResultSuperseded, "");
            it = moves_.erase(it);
        } else {
            ++it;
        }
    }
    // Taken after the last target was sent, so that time spent on sending does not use up
    // kSettleTime.
    move.started = Clock::now();
    // Has to come before the std::move below, which may leave the id empty. Moves that were
    // replaced have had their answers by now.
    answer(move.command, move.id, kResultAccepted);
    moves_.push_back(std::move(move));
}

// Calibration takes all motors, so every move in progress is superseded first. The call then
// blocks the line thread; meanwhile waitTick() publishes snapshots and looks for a stop. A
// cancelled wait leaves by exception, and carryOut() holds the motors and answers.
void ArmWorker::calibrate(const CalibrateCommand& command) {
    for (ActiveMove& move : moves_) {
        finish(move, kResultSuperseded, "");
    }
    moves_.clear();
    answer(kCalibrate, command.id, kResultAccepted);
    arm_.calibrateAllMotors();
    answer(kCalibrate, command.id, kResultReached);
}

bool ArmWorker::waitTick() {
    // The library's waits (calibration) poll the motors themselves: their
    // readings still reach the subscribers, at the waits' own pace.
    if (Clock::now() - lastPollAt_ >= kSnapshotDuringWaits) {
        publishSnapshot(true);
    }
    // True makes the wait break off with the exception that carryOut() answers as stopped.
    return cancelWaits_.load();
}

void ArmWorker::finish(ActiveMove& move, const char* result, const std::string& reason) {
    answer(move.command, move.id, result, reason);
}

// --- Polling --------------------------------------------------------------------

void ArmWorker::poll() {
    COrvBase& base = arm_.robotBase();
    try {
        // Positions and states are both needed before watchMoves() may judge a move; if either
        // read fails, no move is judged in this round.
        base.readAllPositions();
        base.readAllStatus();
    } catch (const Exception& e) {
        lineFailed(e.what());
        // Goes out at once so that subscribers learn of the failure; positions and time stamps are
        // still those of the last good reading.
        publishSnapshot(false);
        std::unique_lock<std::mutex> lock(mutex_);
        // A stop or the end cuts the pause short. A new command does not: it waits until the pause
        // is over.
        wake_.wait_for(lock, kPauseAfterLineFailure, [&] { return quit_ || stopId_.has_value(); });
        return;
    }
    state_.lineHealthy = true;
    ++polls_;
    // Runs before the snapshot, so the answer that a move has ended goes out ahead of the
    // positions that show it.
    watchMoves();
    publishSnapshot(true);
}

// Judges each move by its own motors, using what poll() has just read. A crash outweighs an
// arrival, and an arrival outweighs a stall.
void ArmWorker::watchMoves() {
    const COrvBase& base = arm_.robotBase();
    const Clock::time_point now = Clock::now();
    for (auto it = moves_.begin(); it != moves_.end();) {
        ActiveMove& move = *it;
        bool crashed = false;
        bool arrived = true;
        bool moving = false;
        for (std::size_t k = 0; k < move.motors.size(); ++k) {
            const MotorPvp& pvp = base.motor(move.motors[k]).pvp();
            crashed = crashed || pvp.status == kMotorStatusCrashed;
            moving = moving || pvp.status == kMotorStatusWaitMode2;
            // All motors of the move must be strictly within the tolerance: 99 counts off has
            // arrived, 100 has not. Whether a motor still reports moving does not matter for this.
            arrived = arrived && std::abs(pvp.position - move.targets[k]) < kArrivalTolerance;
        }
        // One moving motor sets the count back to 0. Polled every 50 ms, a move at rest from the
        // start has its three polls after about 150 ms but is not given up before 300 ms.
        move.restingPolls = moving ? 0 : move.restingPolls + 1;
        const bool settled =
            now - move.started >= kSettleTime && move.restingPolls >= kRestingPollsToGiveUp;
        if (crashed) {
            finish(move, kResultFailed, MotorCrashException().what());
        } else if (arrived) {
            finish(move, kResultReached, "");
        } else if (settled && move.gripper) {
            // Closing on an object stalls the gripper before its target.
            finish(move, kResultReached, "stalled before its target: holding an object");
        } else if (settled) {
            finish(move, kResultFailed, "stalled before its target");
        } else {
            ++it;
            continue;
        }
        // Comes after finish(), because move refers to the element that is erased here. The
        // continue above skips this for a move that goes on.
        it = moves_.erase(it);
    }
}

// With fresh set, the motors' latest readings are turned into angles, velocities and a pose.
// Without it the old values go out again with their old stamps, and state_.polls does not count
// up.
void ArmWorker::publishSnapshot(bool fresh) {
    const COrvBase& base = arm_.robotBase();
    const int count = base.motorCount();
    const Clock::time_point now = Clock::now();
    if (fresh) {
        // The first snapshot has no earlier one to measure from; dt is then 0, and the velocities
        // are reported as 0 instead of being divided by it.
        const double dt =
            havePolled_ ? std::chrono::duration<double>(now - lastPollAt_).count() : 0;
        lastEncoders_.resize(static_cast<std::size_t>(count), 0);
        bool moving = false;
        for (int i = 0; i < count; ++i) {
            const CMotBase& m = base.motor(i);
            const ZVK::JointParameters p = m.jointParameters();
            const std::int32_t encoder = m.pvp().position;
            const double angle = ZVK::encoderToAngle(encoder, p);
            const std::size_t k = static_cast<std::size_t>(i);
            // Going from 0.10 to 0.12 rad in 0.05 s gives 0.4 rad/s. The earlier reading is kept
            // in counts and converted with today's parameters, so a change of parameters between
            // two snapshots does not look like motion.
            state_.velocities[k] =
                dt > 0 ? (angle - ZVK::encoderToAngle(lastEncoders_[k], p)) / dt : 0.0;
            state_.positions[k] = angle;
            lastEncoders_[k] = encoder;
            moving = moving || m.pvp().status == kMotorStatusWaitMode2;
        }
        state_.moving = moving;
        lastPollAt_ = now;
        havePolled_ = true;
        // Stays false unless readPose() succeeds below; state_.pose may then still hold older
        // numbers and must not be used.
        state_.poseValid = false;
        if (!noKinematics_) {
            try {
                auto& pose = state_.pose;
                arm_.readPose(pose[0], pose[1], pose[2], pose[3], pose[4], pose[5], false);
                state_.poseValid = true;
            } catch (const std::runtime_error&) {
                // Remembered from now on, so an arm without a model does not throw again in every
                // snapshot. Positions and velocities are still published.
                noKinematics_ = true;
            }
        }
        state_.stamp = std::chrono::system_clock::now();
        state_.received = now;
        ++state_.polls;
    }
    // Worked out for stale snapshots too, since it asks the motors' calibration records and not
    // the last reading.
    state_.calibrated = armCalibrated();
    events_.snapshot(state_);
}

// Motors whose calibration is not enabled do not count, so an arm where none is enabled passes as
// calibrated.
bool ArmWorker::armCalibrated() const {
    const COrvBase& base = arm_.robotBase();
    for (int i = 0; i < base.motorCount(); ++i) {
        const MotorCalibration& c = base.motor(i).calibration();
        if (c.enable && !c.calibrated) {
            return false;
        }
    }
    return true;
}

// Only a later successful poll sets lineHealthy again. lastError is not cleared by it and goes on
// naming the latest failure.
void ArmWorker::lineFailed(const std::string& what) {
    state_.lineHealthy = false;
    state_.lastError = what;
}

void ArmWorker::answer(const std::string& command, const std::string& id, const char* result,
                       const std::string& reason) {
    // Compared as text, since comparing two const char* would compare addresses. A failed command
    // also shows in the next snapshot, for instance as "joint_target: stalled before its target",
    // and replaces what lineFailed() stored just before.
    if (std::string(result) == kResultFailed) {
        state_.lastError = command + ": " + reason;
    }
    events_.answer(Answer{command, id, result, reason});
}

}  // namespace jorvane::serve
