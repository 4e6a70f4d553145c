/*
 * Carries out commands on one arm from a thread of its own and reports what became of each. submit
 * queues a command, run takes one at a time, and carryOut checks and starts it. Moves are not
 * waited for: their Motion goes into watched_, and each state from the arm's polling lets
 * answerEnded report those that ended before publish sends a snapshot. requestStop bypasses the
 * queue. mutex_ guards the queue, the watch list, the flags and the error texts, and is released
 * before the arm or events_ is called, so answers can come from several threads.
 */
#include "ArmWorker.h"

#include <algorithm>
#include <cmath>
#include <sstream>
#include <stdexcept>
#include <utility>

#include "jorvane/common/Exception.h"
#include "jorvane/kinematics/NoKinematicsModelException.h"
#include "jorvane/kinematics/NoSolutionException.h"

namespace jorvane::serve {

namespace {

constexpr const char* kJointTarget = "joint_target";
constexpr const char* kPoseTarget = "pose_target";
constexpr const char* kGripper = "gripper";
constexpr const char* kCalibrate = "calibrate";
constexpr const char* kStop = "stop";
// Who moves the arm when a command came on the ROS 2 topics.
constexpr const char* kRosMover = "ROS 2 topics";

// Four decimals whatever the size: 1.5 gives "1.5000".
std::string fixed(double value) {
    std::ostringstream out;
    out.precision(4);
    out << std::fixed << value;
    return out.str();
}

// One overload per alternative of Command: a new alternative without one does not compile.
struct CommandNames {
    const char* operator()(const JointTarget&) const { return kJointTarget; }
    const char* operator()(const PoseTarget&) const { return kPoseTarget; }
    const char* operator()(const GripperCommand&) const { return kGripper; }
    const char* operator()(const CalibrateCommand&) const { return kCalibrate; }
};

const char* commandName(const Command& command) { return std::visit(CommandNames{}, command); }

// The reference points into the command and lives no longer than it. The lambda's return type is
// spelled out because a deduced one would return a copy, leaving the reference dangling.
const std::string& commandId(const Command& command) {
    return std::visit([](const auto& c) -> const std::string& { return c.id; }, command);
}

// A refusal carries its text out of the start functions; nothing was sent.
struct Refusal {
    // Refusal does not derive from std::exception, so carryOut answers it as refused and not as
    // failed, and it does not become the last error.
    std::string reason;
};

// Moves start without waiting: the session's poller judges them.
MoveOptions startOnly() {
    MoveOptions options;
    options.wait = false;
    return options;
}

}  // namespace

ArmWorker::ArmWorker(Arm& arm, ArmEvents& events, Settings settings)
    : arm_(arm), events_(events), settings_(settings), jointNames_(arm.geometry().jointNames()) {}

// Harmless after an explicit shutdown, which leaves no joinable thread and so returns at once.
ArmWorker::~ArmWorker() { shutdown(); }

void ArmWorker::start() {
    if (thread_.joinable()) {
        throw std::logic_error("ArmWorker::start: already running");
    }
    // Subscribed before polling starts, so that the first state is not missed.
    subscription_ = arm_.subscribe([this](const ArmState& state) { stateArrived(state); });
    arm_.startPolling(settings_.pollPeriod);
    thread_ = std::thread([this] { run(); });
}

void ArmWorker::shutdown() {
    bool running = false;
    {
        std::lock_guard<std::mutex> lock(mutex_);
        if (!thread_.joinable()) {
            return;
        }
        quit_ = true;
        // Read under the same lock that sets quit_. busy_ covers a command the worker has taken
        // but not finished, watched_ the moves already started.
        running = busy_ || !watched_.empty();
    }
    wake_.notify_all();
    if (running) {
        // Nothing goes on moving unwatched once the node has gone.
        try {
            arm_.hold();
        } catch (const std::exception&) {
            // The line is gone: nothing more can be told to the arm.
        }
    }
    // The hold above comes first because join waits for the command in progress, and a calibration
    // would otherwise run to its end. Polling stops only after the worker has finished with the
    // arm; then the subscription whose callback uses this object is replaced by an empty one.
    thread_.join();
    arm_.stopPolling();
    subscription_ = Arm::Subscription();
}

std::uint64_t ArmWorker::polls() const { return arm_.snapshot().sequence; }

// Returns without waiting for the command; its outcome comes through events_.
void ArmWorker::submit(Command command) {
    {
        std::lock_guard<std::mutex> lock(mutex_);
        queue_.push_back(std::move(command));
    }
    wake_.notify_all();
}

// Runs on the caller's thread, so a stop does not queue behind a calibration that keeps the worker
// busy.
void ArmWorker::requestStop(std::string id) {
    std::deque<Command> cancelled;
    {
        std::lock_guard<std::mutex> lock(mutex_);
        // Emptied before the hold, so that the worker cannot start a waiting command after the arm
        // was told to stop. The answers are given once the lock is released.
        cancelled.swap(queue_);
    }
    for (const Command& command : cancelled) {
        answer(commandName(command), commandId(command), kResultStopped, "stop before it ran");
    }
    try {
        // Ends a calibration too: its waits see the stop within 20 ms.
        arm_.hold();
    } catch (const std::exception& e) {
        answer(kStop, id, kResultFailed, e.what());
        return;
    }
    // Motions the hold has already ended are answered ahead of the stop itself.
    answerEnded();
    answer(kStop, id, kResultReached);
}

void ArmWorker::run() {
    for (;;) {
        Command command;
        {
            std::unique_lock<std::mutex> lock(mutex_);
            // The predicate covers spurious wake-ups and a notify that came before the wait began.
            wake_.wait(lock, [this] { return quit_ || !queue_.empty(); });
            // quit_ is looked at before the queue, so commands still waiting at shutdown are not
            // started.
            if (quit_) {
                return;
            }
            command = std::move(queue_.front());
            queue_.pop_front();
            // Set under the lock that takes the command off the queue, so that shutdown and
            // publish do not see a moment when it is neither queued nor busy.
            busy_ = true;
        }
        // Called without the lock, so submit and requestStop get through while a command runs.
        carryOut(command);
        std::lock_guard<std::mutex> lock(mutex_);
        busy_ = false;
    }
}

// --- Commands -----------------------------------------------------------------

void ArmWorker::carryOut(const Command& command) {
    const char* name = commandName(command);
    const std::string& id = commandId(command);
    // Exceptions become answers here because one that left run would end the whole process.
    // WaitCancelledException has its own handler ahead of the general one, so that a stopped
    // calibration is answered as stopped, not failed.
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
        answer(name, id, kResultStopped, "stop");
    } catch (const std::exception& e) {
        answer(name, id, kResultFailed, e.what());
    }
}

// The whole target is checked before anything is sent: one bad joint refuses it, and no joint
// moves.
void ArmWorker::startJointTarget(const JointTarget& target) {
    if (!arm_.calibrated()) {
        throw Refusal{kReasonNotCalibrated};
    }
    const ArmGeometry& geometry = arm_.geometry();
    const int count = geometry.motorCount();
    std::vector<int> motors;
    if (target.names.empty()) {
        // Without names the positions must cover each motor: five positions for six motors are
        // refused with "bad target: 5 positions for 6 joints".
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
            const std::optional<int> motor = geometry.motorOfJointName(name);
            if (!motor) {
                throw Refusal{std::string(kReasonBadTarget) + ": no joint '" + name + "'"};
            }
            // Compared by motor number, so one motor cannot be given two positions in the same
            // move.
            if (std::find(motors.begin(), motors.end(), *motor) != motors.end()) {
                throw Refusal{std::string(kReasonBadTarget) + ": joint '" + name + "' twice"};
            }
            motors.push_back(*motor);
        }
    }

    std::vector<std::int32_t> counts;
    for (std::size_t k = 0; k < motors.size(); ++k) {
        const int motor = motors[k];
        const double angle = target.positions[k];
        const JointGeometry& joint = geometry.joints[static_cast<std::size_t>(motor)];
        // NaN compares false with both limits and would pass the range check below.
        if (!std::isfinite(angle)) {
            throw Refusal{std::string(kReasonBadTarget) + ": " + jointNames_[motor] +
                          " is not a finite angle"};
        }
        // Built ahead because two checks share it. With limits of -1.5 and 1.5, an angle of 1.6
        // reads "1.6000 rad outside [-1.5000, 1.5000]".
        const std::string outOfRange = std::string(kReasonOutOfRange) + ": " + jointNames_[motor] +
                                       " " + fixed(angle) + " rad outside [" +
                                       fixed(joint.lowerRadians()) + ", " +
                                       fixed(joint.upperRadians()) + "]";
        if (angle < joint.lowerRadians() || angle > joint.upperRadians()) {
            throw Refusal{outOfRange};
        }
        const std::int32_t encoder = geometry.countsOfRadians(motor, angle);
        // The angle passed in radians, but counts are what is sent, so the converted value is
        // checked against the motor's range too.
        if (!geometry.inRange(motor, encoder)) {
            throw Refusal{outOfRange};
        }
        counts.push_back(encoder);
    }
    // counts[k] belongs to motors[k]; the loop above keeps the two in step.
    watch(kJointTarget, target.id, arm_.moveMotors(motors, counts, startOnly()));
}

void ArmWorker::startPoseTarget(const PoseTarget& target) {
    if (!arm_.calibrated()) {
        throw Refusal{kReasonNotCalibrated};
    }
    // Checked before the solver sees the pose, so that a bad number is answered as a bad target
    // and not as a pose without a solution.
    for (double value : target.pose) {
        if (!std::isfinite(value)) {
            throw Refusal{std::string(kReasonBadTarget) + ": pose is not finite"};
        }
    }
    std::vector<std::int32_t> solution;
    try {
        solution = arm_.inverse(Pose::of(target.pose));
    } catch (const ZVK::NoSolutionException&) {
        throw Refusal{kReasonNoSolution};
    } catch (const std::domain_error&) {
        // A model without a filter gives angles that are not finite for a
        // point out of its reach.
        throw Refusal{kReasonNoSolution};
    } catch (const ZVK::NoKinematicsModelException& e) {
        throw Refusal{std::string(kReasonNoSolution) + ": " + e.what()};
    }

    // A pose target leaves the gripper where it is, so that a gripper move
    // in progress goes on.
    const ArmGeometry& geometry = arm_.geometry();
    // The gripper is the last motor: with six motors of which one is the gripper, motors 0 to 4
    // move. Its entry in the solution is neither checked nor sent.
    const int moved = geometry.gripperPresent ? geometry.motorCount() - 1 : geometry.motorCount();
    std::vector<int> motors;
    std::vector<std::int32_t> counts;
    for (int i = 0; i < moved; ++i) {
        const std::int32_t encoder = solution[static_cast<std::size_t>(i)];
        // The solver's counts get their own range check; one joint outside refuses the pose before
        // anything moves.
        if (!geometry.inRange(i, encoder)) {
            throw Refusal{std::string(kReasonOutOfRange) + ": " + jointNames_[i] + " would need " +
                          std::to_string(encoder) + " counts"};
        }
        motors.push_back(i);
        counts.push_back(encoder);
    }
    watch(kPoseTarget, target.id, arm_.moveMotors(motors, counts, startOnly()));
}

void ArmWorker::startGripper(const GripperCommand& command) {
    const ArmGeometry& geometry = arm_.geometry();
    if (!geometry.gripperPresent) {
        throw Refusal{std::string(kReasonBadTarget) + ": the arm has no gripper"};
    }
    if (!arm_.calibrated()) {
        throw Refusal{kReasonNotCalibrated};
    }
    // Looked up only for the range check; moveGripper below is told the direction, not the counts.
    const std::int32_t target =
        command.close ? geometry.gripperCloseEncoders : geometry.gripperOpenEncoders;
    if (!geometry.inRange(geometry.motorCount() - 1, target)) {
        throw Refusal{std::string(kReasonOutOfRange) + ": the gripper's " +
                      (command.close ? "closed" : "open") + " position"};
    }
    // The flag is passed inverted: close = true calls moveGripper with false.
    watch(kGripper, command.id, arm_.moveGripper(!command.close, startOnly()));
}

// Unlike the moves, this blocks the worker until calibration is over, so later commands wait in
// the queue. It adds no entry to watched_: "reached" is answered on return, and an exception goes
// to carryOut.
void ArmWorker::calibrate(const CalibrateCommand& command) {
    answer(kCalibrate, command.id, kResultAccepted);
    arm_.calibrate();
    answer(kCalibrate, command.id, kResultReached);
}

void ArmWorker::watch(const char* command, const std::string& id, Motion motion) {
    // Accepted first: its end is answered from the next state on.
    answer(command, id, kResultAccepted);
    {
        std::lock_guard<std::mutex> lock(mutex_);
        watched_.push_back({command, id, std::move(motion)});
    }
    // A motion the poller has judged already is answered now.
    answerEnded();
}

// --- Outcomes and snapshots ---------------------------------------------------------

void ArmWorker::stateArrived(const ArmState& state) {
    // Before publish, so that the snapshot no longer counts ended motions in movingBy and already
    // carries the error of one that failed.
    answerEnded();
    publish(state);
}

// Called from watch, requestStop and stateArrived, which may be on different threads. An ended
// motion is moved out of the list under the lock, so only one caller answers it.
void ArmWorker::answerEnded() {
    std::vector<Watched> ended;
    {
        std::lock_guard<std::mutex> lock(mutex_);
        for (auto it = watched_.begin(); it != watched_.end();) {
            if (it->motion.outcome() == MotionOutcome::kRunning) {
                ++it;
                continue;
            }
            ended.push_back(std::move(*it));
            it = watched_.erase(it);
        }
    }
    // Outside the lock, because answer takes mutex_ itself for a failure and std::mutex cannot be
    // locked twice by one thread.
    for (const Watched& w : ended) {
        switch (w.motion.outcome()) {
            case MotionOutcome::kArrived:
                answer(w.command, w.id, kResultReached);
                break;
            case MotionOutcome::kGripped:
                // Closing on an object stops the gripper before its target.
                answer(w.command, w.id, kResultReached,
                       "stalled before its target: holding an object");
                break;
            case MotionOutcome::kStalled:
                answer(w.command, w.id, kResultFailed, "stalled before its target");
                break;
            case MotionOutcome::kCancelled:
                answer(w.command, w.id, kResultStopped, "stop");
                break;
            case MotionOutcome::kSuperseded:
                answer(w.command, w.id, kResultSuperseded);
                break;
            default:
                answer(w.command, w.id, kResultFailed, w.motion.reason());
                break;
        }
    }
}

void ArmWorker::publish(const ArmState& state) {
    ArmSnapshot snapshot;
    snapshot.stamp = state.stamp;
    snapshot.received = state.time;
    for (const MotorState& m : state.motors) {
        snapshot.positions.push_back(m.radians);
        snapshot.velocities.push_back(m.velocity);
    }
    // Without a pose the snapshot keeps its zeros, so readers must look at poseValid first.
    snapshot.poseValid = state.pose.has_value();
    if (state.pose) {
        snapshot.pose = *state.pose;
    }
    snapshot.calibrated = state.calibrated;
    snapshot.moving = state.moving();
    snapshot.lineHealthy = state.lineHealthy;
    {
        // The latest of the line's errors and the failed answers.
        std::lock_guard<std::mutex> lock(mutex_);
        // Only a change in the line's error replaces lastError_. If the line reported A and a
        // command then failed with B, later states still carry A, which equals lineError_, so B
        // stays. A line error that clears also clears lastError_.
        if (state.lastError != lineError_) {
            lineError_ = state.lastError;
            lastError_ = state.lastError;
        }
        snapshot.lastError = lastError_;
    }
    snapshot.polls = state.sequence;
    {
        std::lock_guard<std::mutex> lock(mutex_);
        // busy_ counts a calibration, which is not in watched_.
        if (!watched_.empty() || busy_) {
            snapshot.movingBy = kRosMover;
        }
    }
    // othersMoving is optional and is called without the lock. If it returns "script" while a
    // topic command runs, movingBy reads "ROS 2 topics, script".
    const std::string others = settings_.othersMoving ? settings_.othersMoving() : "";
    if (!others.empty()) {
        snapshot.movingBy += (snapshot.movingBy.empty() ? "" : ", ") + others;
    }
    events_.snapshot(snapshot);
}

void ArmWorker::answer(const std::string& command, const std::string& id, const char* result,
                       const std::string& reason) {
    // Made a std::string so that the texts are compared, not the pointers. Callers must not hold
    // mutex_, since a failure locks it here.
    if (std::string(result) == kResultFailed) {
        std::lock_guard<std::mutex> lock(mutex_);
        lastError_ = command + ": " + reason;
    }
    events_.answer(Answer{command, id, result, reason});
}

}  // namespace jorvane::serve
