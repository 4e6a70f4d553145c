#pragma once

/// @file
/// The arm's runtime: one session that every front end stands on.

#include <chrono>
#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <type_traits>
#include <utility>
#include <vector>

#include "jorvane/arm/ArmConnection.h"
#include "jorvane/arm/ArmGeometry.h"
#include "jorvane/arm/ArmState.h"
#include "jorvane/arm/CArmControl.h"

namespace jorvane {

/// How to open an arm.
struct ArmOptions {
    LineAddress line;        ///< the serial line
    std::string configFile;  ///< the arm's configuration
    /// Opening sends the firmware query 'B' and nothing that changes the arm.
    /// The motor-kind probe 'A' 0 0, which also switches every motor off,
    /// waits for the first operation that needs the kind (calibration, the
    /// group move) and is announced through notice first. kAtCreation
    /// probes on opening, as the Java binding does.
    CArmControl::MotorKindProbe motorKindProbe = CArmControl::MotorKindProbe::kDeferred;
    /// The motor kind (the nmp flag) when the caller knows it: never probed.
    std::optional<bool> motorKind;
    /// A device between the protocol and the port (a trace, a capture).
    ArmConnection::DeviceWrapper wrap;
    /// Hears, in a sentence, of what the session sends that the caller did
    /// not name (the deferred probe), and of the configuration's warnings.
    /// Called on the thread that caused it.
    std::function<void(const std::string&)> notice;
    /// True: the configuration is checked whole first (jorvane::checkConfigFile)
    /// and refused with every error and its line, nothing sent; false reads
    /// it as the Java binding does, taking what the reader takes.
    bool strict = true;
    /// True: every configured motor is asked for its state ('D', a read) on
    /// opening; one that does not answer (the file of another arm) is an
    /// ArmMismatchException when strict, a notice otherwise.
    bool checkMotors = true;
};

/// The arm that answers is not the one its configuration describes: a
/// configured motor does not answer. Nothing was sent that changes the arm.
class ArmMismatchException : public Exception {
public:
    /// Error -47, e.g. "motor 6 (slave ID 6) of 'orvane6W.cfg' does not answer: is
    /// it the configuration of this arm?"
    explicit ArmMismatchException(const std::string& message);
};

/// How a move is carried out and waited for.
struct MoveOptions {
    /// Counts within which a motor has arrived.
    std::int32_t tolerance = 100;
    /// From the moment the targets went out; when it passes, the motion's
    /// motors are told to hold. None: no limit (a stall still ends it).
    std::optional<std::chrono::milliseconds> timeLimit;
    /// Return only when the motion has ended; its failure is thrown.
    bool wait = true;
    /// Asked at least every 20 ms while the call waits (a Ctrl-C flag), as
    /// is the thread's CancelScope: the caller is going away. When it returns
    /// true every motor of the arm is told to hold and the call throws
    /// WaitCancelledException. Must be cheap.
    std::function<bool()> cancelCheck;
    /// When the time limit passes: true tells the motion's motors to hold;
    /// false only ends the wait (MotorTimeoutException), the motors going on
    /// to their targets.
    bool holdAtTimeLimit = true;
    /// True ends a motion whose motors stop making progress short of their
    /// targets (kStalled and a hold; kGripped for the gripper). False leaves
    /// it to arrival, a crash, the time limit or a cancel.
    bool endOnStall = true;
};

/// How calibration is waited for.
struct CalibrateOptions {
    /// None: no limit. When it passes every motor holds and
    /// MotorTimeoutException is thrown.
    std::optional<std::chrono::milliseconds> timeLimit;
    /// As MoveOptions::cancelCheck; every motor then holds.
    std::function<bool()> cancelCheck;
    /// As each motor's step begins; runs on the calling thread while the
    /// line is held, so it must not call the session (that is refused with
    /// std::logic_error). It may throw to end the calibration.
    CArmControl::CalibrationProgress progress;
};

class Arm;

/// A check for this thread's waits on any arm session while the scope lasts
/// (a front end's Ctrl-C): waiting for the line, for a motion, for
/// calibration. When it returns true the wait ends with
/// WaitCancelledException; a motion being waited for holds the arm first.
/// Scopes nest; the innermost check counts. Must be cheap.
class CancelScope {
public:
    /// Installs check for this thread until the scope ends.
    explicit CancelScope(std::function<bool()> check);
    ~CancelScope();
    CancelScope(const CancelScope&) = delete;
    CancelScope& operator=(const CancelScope&) = delete;

    /// True when this thread's innermost check asks to end its waits.
    static bool requested();

private:
    std::function<bool()> check_;
    const CancelScope* outer_;
};

namespace detail {
struct ArmCore;
}  // namespace detail

/// A motion the session has started. Copies share the motion. Dropping the
/// handle leaves the motion running: the motors go on to their targets,
/// which is the arm at rest there; cancel() holds them at once.
class Motion {
public:
    /// A handle to no motion: done, outcome kArrived.
    Motion() = default;

    /// True once the motion has ended, however.
    bool done() const;
    /// Waits until the motion has ended or timeout has passed, whichever is
    /// first; true when it has ended. A wait that times out changes nothing.
    bool wait(std::chrono::milliseconds timeout) const;
    /// Tells the motion's motors to hold where they stand (the first frame at
    /// the line's next exchange) and ends it as kCancelled. Nothing for a
    /// motion that has ended. @throw the line's errors
    void cancel() const;

    /// How it ended, or kRunning.
    MotionOutcome outcome() const;
    /// Why it failed, for the outcomes that are failures; "" otherwise.
    std::string reason() const;
    /// True for kArrived and kGripped.
    bool succeeded() const;
    /// Throws the library's exception for a failed outcome: MotorStalledException,
    /// MotorCrashException, MotorTimeoutException, WaitCancelledException, or the
    /// line's error; nothing for a running or successful motion.
    void throwIfFailed() const;

    /// The motors it drives and their targets in counts, in the same order.
    ///@{
    const std::vector<int>& motors() const;
    const std::vector<std::int32_t>& targets() const;
    ///@}

    struct Record;  ///< the session's side of the motion

private:
    friend class Arm;
    explicit Motion(std::shared_ptr<Record> record) : record_(std::move(record)) {}
    std::shared_ptr<Record> record_;
};

/// One arm and its line, safe to use from any thread.
///
/// Thread model: every call may come from any thread. One lock serialises the
/// line: a command's frames never interleave with another's, and the
/// poller's reads yield to commands, which go out at the next exchange.
/// State is a value: snapshot() copies the latest poll out at once, and the
/// robot model's fields are never read piecemeal from other threads. Moves
/// return a Motion at once (or wait when MoveOptions::wait says so); whether
/// a motion has arrived, stalled or crashed is judged here from each poll of
/// the arm, by the poller when it runs, else by whoever waits. The stop
/// policy is the session's: a cancelled motion, a caller's cancel check or
/// time limit, and closing the session all tell the motors concerned to hold
/// where they stand.
///
///   jorvane::ArmOptions options;
///   options.line = jorvane::LineAddress::port(3);
///   options.configFile = "orvane5W.cfg";
///   auto arm = jorvane::Arm::open(options);
///   arm->calibrate();
///   arm->moveJoint(1, 1.0);  // radians; returns once it has arrived
///   jorvane::MoveOptions later;
///   later.wait = false;
///   jorvane::Motion m = arm->moveTo(pose, later);
///   m.wait(std::chrono::seconds(5));
class Arm {
public:
    /// Finds the configuration (a bare name in the current folder, then among
    /// the installed samples), checks it when strict, opens the line, starts
    /// the protocol and reads the configuration; sends the firmware query, the
    /// motors' state reads when checkMotors, and, only with
    /// MotorKindProbe::kAtCreation, the motor-kind probe.
    /// @throw ConfigFileRejectedException (nothing sent), ConfigFileOpenException
    ///        and the reader's exceptions, the line's open errors,
    ///        ArmMismatchException, std::invalid_argument for a bad port
    static std::unique_ptr<Arm> open(const ArmOptions& options);
    /// A session over a connection whose arm the caller has created (the Java
    /// binding's way, with its own printed steps). @throw std::logic_error without an arm
    static std::unique_ptr<Arm> adopt(std::unique_ptr<ArmConnection> connection,
                                      std::function<void(const std::string&)> notice = {});

    /// Stops the poller, tells the motors of running motions to hold, and closes
    /// the line (device last).
    ~Arm();
    Arm(const Arm&) = delete;
    Arm& operator=(const Arm&) = delete;

    // --- What the configuration says (no frame) ------------------------------

    /// The configuration's model, segments and joints, as read on opening.
    const ArmGeometry& geometry() const;
    /// Where the line was opened, "COM3 (/dev/ttyUSB0 from JORVANE_COM3)".
    std::string describe() const;
    /// False when the master's firmware answer was not 'b'.
    bool firmwareAnswered() const;

    // --- State ---------------------------------------------------------------

    /// Starts the poller: it reads every motor's position and status (and the
    /// sensors, when asked) at period, or back to back for a zero period, and
    /// keeps the latest state. Restarting it changes the settings.
    void startPolling(std::chrono::microseconds period = std::chrono::microseconds{0},
                      bool readSensors = false);
    /// Ends the poller (the current exchange completes first).
    void stopPolling();
    /// True while the poller runs.
    bool polling() const;

    /// The latest state, at once; sequence 0 before the first poll.
    ArmState snapshot() const;
    /// Waits for a state newer than sequence, at most timeout; none when
    /// there was none in time. Without the poller nothing new arrives.
    std::optional<ArmState> waitForState(std::uint64_t afterSequence,
                                         std::chrono::milliseconds timeout) const;
    /// One poll now, from the calling thread: the state it gave. @throw the line's errors
    ArmState poll();
    /// True when every enabled motor is calibrated, as the session knows it
    /// now (no frame).
    bool calibrated() const;

    /// Ends a subscription when destroyed; the session must outlive it.
    class Subscription {
    public:
        Subscription() = default;
        ~Subscription();
        /// Takes over other's subscription (an assignment ends its own first);
        /// other then holds none.
        ///@{
        Subscription(Subscription&& other) noexcept;
        Subscription& operator=(Subscription&& other) noexcept;
        ///@}
        Subscription(const Subscription&) = delete;
        Subscription& operator=(const Subscription&) = delete;

    private:
        friend class Arm;
        Subscription(Arm* arm, std::uint64_t id) : arm_(arm), id_(id) {}
        Arm* arm_ = nullptr;
        std::uint64_t id_ = 0;
    };
    /// Calls listener with every new state, on the thread that polled, outside
    /// the session's locks; it must be quick and must not block on the session.
    [[nodiscard]] Subscription subscribe(std::function<void(const ArmState&)> listener);

    // --- Reads (each sends only reads) ---------------------------------------

    /// Every motor's position in counts ('N').
    std::vector<std::int32_t> readEncoders();
    /// One motor's position in counts ('D'). @throw std::out_of_range
    std::int32_t readEncoder(int motor);
    /// Every motor's joint angle in radians ('N').
    std::vector<double> readJoints();
    /// The tool pose of the present positions ('N').
    /// @throw ZVK::NoKinematicsModelException
    Pose readPose();
    /// A sensor controller's readings ('E' or 0xC5). @throw std::out_of_range
    std::vector<std::int16_t> readSensors(int controller);

    // --- Moves (every target checked before the first frame) -----------------

    /// Drives motors[i] to counts[i]; the others are left alone. A newer
    /// motion takes over the motors it shares with older ones.
    /// @throw std::invalid_argument for a motor twice or sizes that differ,
    ///        std::out_of_range for a motor the arm has not,
    ///        MotorOutOfRangeException for any target (nothing sent in all
    ///        three), then with wait what Motion::throwIfFailed throws
    Motion moveMotors(const std::vector<int>& motors, const std::vector<std::int32_t>& counts,
                      const MoveOptions& options = {});
    /// One motor to counts. @throw as moveMotors
    Motion moveEncoder(int motor, std::int32_t counts, const MoveOptions& options = {});
    /// Every motor to counts, one per motor. @throw as moveMotors
    Motion moveEncoders(const std::vector<std::int32_t>& counts, const MoveOptions& options = {});
    /// One motor to a joint angle. @throw std::invalid_argument for an angle
    ///        that is not finite, and as moveMotors
    Motion moveJoint(int motor, double radians, const MoveOptions& options = {});
    /// Every motor to a joint angle, one per motor. @throw as moveJoint
    Motion moveJoints(const std::vector<double>& radians, const MoveOptions& options = {});
    /// Every motor of the kinematics model to the pose's targets, nearest the
    /// present positions (read first); a motor the model leaves alone (the
    /// gripper) is sent the position it was read at.
    /// @throw std::invalid_argument for a pose that is not finite,
    ///        ZVK::NoKinematicsModelException, ZVK::NoSolutionException,
    ///        MotorOutOfRangeException (nothing moved in all of them), and as moveMotors
    Motion moveTo(const Pose& pose, const MoveOptions& options = {});
    /// The gripper to its configured open or closed target; stopping on an
    /// object counts as success (kGripped). @throw std::logic_error without a gripper
    Motion moveGripper(bool open, const MoveOptions& options = {});

    /// The encoder targets of a pose, nearest near (or the present positions,
    /// read first); nothing moves. @throw as moveTo
    std::vector<std::int32_t> inverse(const Pose& pose,
                                      const std::optional<std::vector<std::int32_t>>& near = {});

    /// Tells every motor to hold where it stands and ends every motion as kCancelled.
    void hold();
    /// Switches every motor off where it stands: the arm may fall.
    void motorsOff();
    /// Calibrates every enabled motor (blocking; motors hold if it is cut short).
    /// @throw WaitCancelledException, MotorTimeoutException, the arm's errors
    void calibrate(const CalibrateOptions& options = {});
    /// Every motor to counts (one per motor) with speed limits scaled by each
    /// one's share of the longest way, so that all arrive about together, at
    /// acceleration; the speed limits are restored however it ends. Always
    /// waits, each motor at most 5 s after the one before it; options'
    /// tolerance, time limit and cancel check apply (every motor holds then).
    /// @throw as moveEncoders, MotorTimeoutException, WaitCancelledException
    void moveSynchronised(const std::vector<std::int32_t>& counts, std::int16_t velocity,
                          std::uint8_t acceleration, const MoveOptions& options = {});

    /// Both speed limits of one motor, or of every motor ('S').
    void setSpeedLimit(std::optional<int> motor, std::int16_t speed);
    /// The acceleration limit of one motor, or of every motor ('S').
    void setAccelerationLimit(std::optional<int> motor, std::uint8_t acceleration);
    /// The limits as kept; nothing is sent.
    ///@{
    std::vector<std::int16_t> speedLimits() const;
    std::vector<std::uint8_t> accelerationLimits() const;
    ///@}

    /// Runs body(CArmControl&) with the line held, for the operations of the
    /// arm object the session does not present (the Java binding's calls,
    /// probes of single commands). body must not call the session.
    template <class Body>
    auto withArm(Body&& body) -> decltype(body(std::declval<CArmControl&>()));

private:
    explicit Arm(std::shared_ptr<detail::ArmCore> core);
    void unsubscribe(std::uint64_t id);
    void lockLine();
    void unlockLine();
    CArmControl& lineArm();

    std::shared_ptr<detail::ArmCore> core_;
};

template <class Body>
auto Arm::withArm(Body&& body) -> decltype(body(std::declval<CArmControl&>())) {
    lockLine();
    struct Unlock {
        Arm* arm;
        ~Unlock() { arm->unlockLine(); }
    } unlock{this};
    return body(lineArm());
}

}  // namespace jorvane
