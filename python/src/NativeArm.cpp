/*
 * Carries Python calls to one arm and brings results and errors back. The operations that talk to
 * the arm hand a body to run(), which drops the GIL, takes the arm's mutex, executes the body and
 * rethrows errors once the GIL is back. While the library waits on a motor it can ask
 * cancelRequested(), installed by open(), whether to stop; the Call record behind active_ carries
 * the deadline and the signal state between the two. rememberMainThread() must have run for
 * signals to interrupt a call, and after close() the operations throw.
 */
#include "NativeArm.h"

#include <atomic>
#include <cmath>
#include <exception>
#include <stdexcept>
#include <thread>
#include <type_traits>
#include <utility>

#include "jorvane/common/Exception.h"
#include "jorvane/kinematics/JointParameters.h"
#include "jorvane/robot/COrvBase.h"
#include "jorvane/robot/CSctBase.h"
#include "jorvane/robot/MotorRecords.h"

namespace py = pybind11;

namespace jorvane::python {

namespace {

constexpr double kDegreesPerRadian = 57.29577951308232;
constexpr double kRadiansPerDegreeHere = 0.017453292519943295;
// How long a caller waits for the mutex between two looks at its signals.
constexpr std::chrono::milliseconds kLockSlice{20};

// 0 until rememberMainThread() has run; until then no thread counts as the main one and run()
// looks at no signals.
std::atomic<unsigned long> mainThreadIdent{0};

// Runs the Python signal handlers (GIL taken for that moment); true when one
// raised, its error then kept in pending.
bool signalRaised(PendingError& pending) {
    if (pending.present()) {
        return true;
    }
    py::gil_scoped_acquire gil;
    if (PyErr_CheckSignals() != 0) {
        // Moves the error out of Python's indicator, since the GIL is given up again before run()
        // can raise it.
        pending.fetch();
        return true;
    }
    return false;
}

// The wait is over either way; a hold that fails must not hide why it ended.
void holdQuietly(CArmControl& arm) {
    try {
        arm.holdAllMotors();
    } catch (const std::exception&) {
    }
}

// Keeps a body's result until run() has the GIL back. The optional spares the result type a
// default constructor; take() needs an earlier fill().
template <class R>
struct ResultSlot {
    std::optional<R> value;
    template <class Body>
    void fill(Body& body, CArmControl& arm) {
        value.emplace(body(arm));
    }
    R take() { return std::move(*value); }
};

// An optional of void cannot exist, so bodies without a result get a slot that just runs them.
template <>
struct ResultSlot<void> {
    template <class Body>
    void fill(Body& body, CArmControl& arm) {
        body(arm);
    }
    void take() {}
};

// Converts through radians with the motor's own joint parameters and checks no range. NaN and
// infinities are refused first because they have no encoder count.
std::int32_t degreesToEncoder(const CMotBase& motor, double degrees) {
    if (!std::isfinite(degrees)) {
        throw std::invalid_argument("joint angle is not finite");
    }
    return ZVK::angleToEncoder(degrees * kRadiansPerDegreeHere, motor.jointParameters());
}

double encoderToDegrees(const CMotBase& motor, std::int32_t encoder) {
    return ZVK::encoderToAngle(encoder, motor.jointParameters()) * kDegreesPerRadian;
}

// Callers use the place in the list as the motor number, so a list of another length is refused
// before a motor is commanded.
void requireTargetsForEveryMotor(const CArmControl& arm, std::size_t count) {
    if (count != static_cast<std::size_t>(arm.motorCount())) {
        throw std::invalid_argument("one target per motor: " + std::to_string(arm.motorCount()) +
                                    " wanted, " + std::to_string(count) + " given");
    }
}

// So that a whole-arm move is refused whole, not after some motors have
// their new targets.
void requireInRange(const CArmControl& arm, const std::vector<std::int32_t>& targets) {
    for (std::size_t i = 0; i < targets.size(); ++i) {
        if (!arm.robotBase().motor(static_cast<int>(i)).encoderInRange(targets[i])) {
            throw MotorOutOfRangeException();
        }
    }
}

void requireFinite(const std::array<double, 6>& pose) {
    for (double v : pose) {
        if (!std::isfinite(v)) {
            throw std::invalid_argument("pose is not finite");
        }
    }
}

std::vector<std::int32_t> solveFromPresent(CArmControl& arm, const std::array<double, 6>& pose,
                                           const std::vector<std::int32_t>& present) {
    // A motor the model leaves alone keeps its present position.
    std::vector<std::int32_t> solution = present;
    // The results are written through an iterator, so solution must already have its elements; the
    // copy of present provides them.
    arm.computeInverseFrom(pose[0], pose[1], pose[2], pose[3], pose[4], pose[5], solution.begin(),
                           present);
    return solution;
}

// Waits for every motor within tolerance, one after another, sharing one
// time limit; the whole-arm wait of the library knows only 100 counts.
void waitForAll(CArmControl& arm, const std::vector<std::int32_t>& targets, std::int32_t tolerance,
                std::int32_t timeoutMs) {
    const auto start = NativeArm::Clock::now();
    for (std::size_t i = 0; i < targets.size(); ++i) {
        std::int32_t left = 0;
        if (timeoutMs > 0) {
            const auto spent = std::chrono::duration_cast<std::chrono::milliseconds>(
                                   NativeArm::Clock::now() - start)
                                   .count();
            // With 5000 ms in all and 3200 spent, the next motor gets 1800. Once the time is used
            // up it gets 1, not 0, because 0 is what goes out when the caller set no limit.
            left = std::max<std::int32_t>(1, timeoutMs - static_cast<std::int32_t>(spent));
        }
        arm.waitForMotor(static_cast<int>(i), targets[i], tolerance, 0, left);
    }
}

// Encoder counts. moveEncoders() compares the requested tolerance with this to choose the
// library's own whole-arm wait, so it must equal the tolerance that wait uses.
constexpr std::int32_t kArmWaitTolerance = 100;

const char* calibrationStepName(CArmControl::CalibrationStep step) {
    switch (step) {
        case CArmControl::CalibrationStep::kSearchingStop:
            return "searching_stop";
        case CArmControl::CalibrationStep::kMovingToStart:
            return "moving_to_start";
        case CArmControl::CalibrationStep::kDone:
            return "done";
        case CArmControl::CalibrationStep::kSkipped:
            return "skipped";
    }
    return "unknown";
}

}  // namespace

// --- PendingError ---------------------------------------------------------------

PendingError::~PendingError() {
    if (present()) {
        py::gil_scoped_acquire gil;
        Py_XDECREF(type_);
        Py_XDECREF(value_);
        Py_XDECREF(trace_);
    }
}

void PendingError::fetch() { PyErr_Fetch(&type_, &value_, &trace_); }

void PendingError::raise() {
    // PyErr_Restore takes over the three references, so the pointers are cleared to keep the
    // destructor from releasing them a second time. The caller must hold the GIL.
    PyErr_Restore(type_, value_, trace_);
    type_ = value_ = trace_ = nullptr;
    throw py::error_already_set();
}

// --- The call wrapper -----------------------------------------------------------

struct NativeArm::Call {
    bool onMainThread = false;
    std::optional<Clock::time_point> deadline;
    // Set by cancelRequested() so that run() can tell a passed deadline from other cancellations.
    bool expired = false;
    // Points to a local of run(), where a signal handler's error stays until it can be raised.
    PendingError* interruption = nullptr;
};

void rememberMainThread() {
    const py::object main = py::module_::import("threading").attr("main_thread")();
    mainThreadIdent = main.attr("ident").cast<unsigned long>();
}

namespace {

// The arm whose call runs on this thread, so that a progress callback that
// calls its own arm is refused instead of waiting for itself.
thread_local const NativeArm* armInCall = nullptr;

// Marks the call as running for the arm and for this thread, and undoes both even when the body
// throws. The outer arm is restored because a callback may use a second arm: armInCall then goes
// from the first to the second and back.
class CallScope {
public:
    CallScope(const NativeArm* arm, NativeArm::Call*& active, NativeArm::Call* call)
        : active_(active), outer_(armInCall) {
        active_ = call;
        armInCall = arm;
    }
    ~CallScope() {
        active_ = nullptr;
        armInCall = outer_;
    }
    CallScope(const CallScope&) = delete;
    CallScope& operator=(const CallScope&) = delete;

private:
    NativeArm::Call*& active_;
    const NativeArm* outer_;
};

void refuseReentry(const NativeArm* arm) {
    if (armInCall == arm) {
        throw std::logic_error("the arm is busy with the call that runs this callback");
    }
}

}  // namespace

template <class Body>
auto NativeArm::run(std::int32_t deadlineMs, Body&& body) {
    using Result = decltype(body(std::declval<CArmControl&>()));
    refuseReentry(this);
    const bool onMain = PyThread_get_thread_ident() == mainThreadIdent.load();
    PendingError interruption;
    // Errors are kept here and rethrown after the block, so that they reach pybind11 with the GIL
    // held.
    std::exception_ptr failure;
    ResultSlot<Result> result;
    {
        py::gil_scoped_release release;
        try {
            std::unique_lock<std::timed_mutex> lock(mutex_, std::defer_lock);
            // Locks in slices of 20 ms so that Ctrl+C on the main thread is noticed while another
            // call has the arm. After the break the lock is not owned, the body is skipped and the
            // kept error is raised below.
            while (!lock.try_lock_for(kLockSlice)) {
                if (onMain && signalRaised(interruption)) {
                    break;
                }
            }
            if (lock.owns_lock()) {
                CArmControl& a = arm();
                Call call;
                call.onMainThread = onMain;
                call.interruption = &interruption;
                if (deadlineMs > 0) {
                    // Counted from here, so time spent waiting for the lock is not charged to the
                    // call.
                    call.deadline = Clock::now() + std::chrono::milliseconds(deadlineMs);
                }
                try {
                    // Ends before the handlers below run, which leaves active_ null:
                    // cancelRequested() then answers no and cannot cancel the hold as well.
                    CallScope scope(this, active_, &call);
                    result.fill(body, a);
                } catch (const WaitCancelledException&) {
                    holdQuietly(a);
                    // A signal's error is left for the code after the block. Otherwise the cause
                    // decides: a closed arm gives a logic error, a passed deadline a time-out, and
                    // another cancellation goes on unchanged.
                    if (!interruption.present()) {
                        if (closing_) {
                            throw std::logic_error("the arm was closed while the call waited");
                        }
                        if (call.expired) {
                            throw MotorTimeoutException();
                        }
                        throw;
                    }
                } catch (const py::error_already_set&) {
                    // A progress callback raised (KeyboardInterrupt too).
                    holdQuietly(a);
                    throw;
                }
            }
        } catch (...) {
            failure = std::current_exception();
        }
    }
    // Tested before failure, so a signal's error wins when both are present.
    if (interruption.present()) {
        interruption.raise();
    }
    if (failure) {
        std::rethrow_exception(failure);
    }
    // Reached only after fill() has finished: a missed lock implies an interruption, and a
    // throwing body leaves an interruption or a failure.
    return result.take();
}

// Tells the library whether to give up a wait. Without an active call the answer is no, which lets
// the hold after a cancellation finish. Closing is tested first, then the deadline, and last the
// signals, the one test that needs the GIL.
bool NativeArm::cancelRequested() {
    Call* call = active_;
    if (call == nullptr) {
        return false;
    }
    if (closing_) {
        return true;
    }
    if (call->deadline && Clock::now() >= *call->deadline) {
        call->expired = true;
        return true;
    }
    // Python runs signal handlers on its main thread alone, so other threads skip the check and
    // the GIL.
    return call->onMainThread && signalRaised(*call->interruption);
}

// run() calls this with the mutex held, so close() cannot remove the connection while the
// reference is in use.
CArmControl& NativeArm::arm() {
    if (!connection_ || !connection_->hasArm()) {
        throw std::logic_error("the arm is closed");
    }
    return connection_->arm();
}

// --- Opening and closing --------------------------------------------------------

std::unique_ptr<NativeArm> NativeArm::open(std::optional<int> port,
                                           std::optional<std::string> device,
                                           const std::string& config) {
    if (port.has_value() == device.has_value()) {
        throw std::invalid_argument("give either a port or a device");
    }
    const LineAddress where = port ? LineAddress::port(*port) : LineAddress::device(*device);
    std::unique_ptr<NativeArm> native(new NativeArm());
    {
        py::gil_scoped_release release;
        native->connection_ = ArmConnection::open(where, config);
    }
    NativeArm* self = native.get();
    // The raw pointer stays valid: moving the unique_ptr does not move the object, and the
    // object's destructor resets the connection through which the callback was installed.
    native->connection_->arm().setCancelCheck([self] { return self->cancelRequested(); });
    return native;
}

NativeArm::~NativeArm() {
    // Without the GIL: another thread may be finishing a call.
    py::gil_scoped_release release;
    // Set before the lock is requested, so that a waiting call sees it in cancelRequested(), ends
    // and frees the mutex.
    closing_ = true;
    std::lock_guard<std::timed_mutex> lock(mutex_);
    connection_.reset();
}

void NativeArm::close() {
    // A callback that closed its own arm would block on the mutex its thread already holds.
    refuseReentry(this);
    py::gil_scoped_release release;
    closing_ = true;
    std::lock_guard<std::timed_mutex> lock(mutex_);
    connection_.reset();
}

bool NativeArm::isOpen() const { return connection_ != nullptr; }

std::string NativeArm::describe() const {
    return connection_ ? connection_->address().describe() : std::string("closed");
}

// --- What the configuration says ------------------------------------------------

int NativeArm::motorCount() {
    return run(0, [](CArmControl& a) { return static_cast<int>(a.motorCount()); });
}

std::string NativeArm::modelName() {
    return run(0, [](CArmControl& a) { return a.robotBase().general().modelName; });
}

bool NativeArm::gripperPresent() {
    return run(0, [](CArmControl& a) { return a.gripperIsPresent(); });
}

// Open position first, closed position second.
std::pair<std::int32_t, std::int32_t> NativeArm::gripperEncoders() {
    return run(0, [](CArmControl& a) {
        return std::make_pair(a.gripperOpenEncoders(), a.gripperCloseEncoders());
    });
}

std::vector<std::pair<std::int32_t, std::int32_t>> NativeArm::encoderRanges() {
    return run(0, [](CArmControl& a) {
        std::vector<std::pair<std::int32_t, std::int32_t>> ranges;
        for (int i = 0; i < a.motorCount(); ++i) {
            const CMotBase& m = a.robotBase().motor(i);
            ranges.emplace_back(m.encoderMin(), m.encoderMax());
        }
        return ranges;
    });
}

std::vector<std::pair<double, double>> NativeArm::degreeRanges() {
    return run(0, [](CArmControl& a) {
        std::vector<std::pair<double, double>> ranges;
        for (int i = 0; i < a.motorCount(); ++i) {
            const CMotBase& m = a.robotBase().motor(i);
            // A joint may count against its angle, so the smaller encoder value can give the
            // larger angle: ends of 120 and -120 degrees are returned as -120 and 120.
            const double first = encoderToDegrees(m, m.encoderMin());
            const double second = encoderToDegrees(m, m.encoderMax());
            ranges.emplace_back(std::min(first, second), std::max(first, second));
        }
        return ranges;
    });
}

std::vector<ZVK::JointParameters> NativeArm::jointParameters() {
    return run(0, [](CArmControl& a) {
        std::vector<ZVK::JointParameters> joints;
        for (int i = 0; i < a.motorCount(); ++i) {
            joints.push_back(a.robotBase().motor(i).jointParameters());
        }
        return joints;
    });
}

std::vector<double> NativeArm::encodersToDegrees(const std::vector<std::int32_t>& encoders) {
    return run(0, [&](CArmControl& a) {
        requireTargetsForEveryMotor(a, encoders.size());
        std::vector<double> degrees;
        for (std::size_t i = 0; i < encoders.size(); ++i) {
            degrees.push_back(
                encoderToDegrees(a.robotBase().motor(static_cast<int>(i)), encoders[i]));
        }
        return degrees;
    });
}

std::vector<std::int32_t> NativeArm::degreesToEncoders(const std::vector<double>& degrees) {
    return run(0, [&](CArmControl& a) {
        requireTargetsForEveryMotor(a, degrees.size());
        std::vector<std::int32_t> encoders;
        for (std::size_t i = 0; i < degrees.size(); ++i) {
            encoders.push_back(
                degreesToEncoder(a.robotBase().motor(static_cast<int>(i)), degrees[i]));
        }
        return encoders;
    });
}

// --- Calibration ----------------------------------------------------------------

void NativeArm::calibrate(py::object progress, std::int32_t timeoutMs) {
    CArmControl::CalibrationProgress report;
    if (!progress.is_none()) {
        // The callback is captured by reference, so copying this function object touches no Python
        // reference count while the GIL is released.
        report = [&progress](int motor, CArmControl::CalibrationStep step) {
            // run() has released the GIL, so it is taken for the callback. An exception raised
            // there, once it reaches run(), makes it hold the motors and rethrow.
            py::gil_scoped_acquire gil;
            progress(motor, calibrationStepName(step));
        };
    }
    // calibrateAllMotors() is given no time limit, so timeoutMs becomes the deadline of run().
    run(timeoutMs, [&report](CArmControl& a) { a.calibrateAllMotors(report); });
}

// --- Positions ------------------------------------------------------------------

std::vector<std::int32_t> NativeArm::readEncoders() {
    return run(0, [](CArmControl& a) { return a.readAllEncoders(true); });
}

std::int32_t NativeArm::readEncoder(int motor) {
    return run(0, [motor](CArmControl& a) { return a.readMotorEncoder(motor, true); });
}

std::vector<double> NativeArm::readDegrees() { return encodersToDegrees(readEncoders()); }

double NativeArm::readDegree(int motor) {
    return run(0, [motor](CArmControl& a) {
        const std::int32_t encoder = a.readMotorEncoder(motor, true);
        return encoderToDegrees(a.robotBase().motor(motor), encoder);
    });
}

// --- Joint moves ----------------------------------------------------------------

void NativeArm::moveEncoder(int motor, std::int32_t target, bool wait, std::int32_t tolerance,
                            std::int32_t timeoutMs) {
    // timeoutMs goes to the library's move, so run() gets no deadline.
    run(0,
        [=](CArmControl& a) { a.moveMotorToEncoder(motor, target, wait, tolerance, timeoutMs); });
}

void NativeArm::moveDegree(int motor, double degrees, bool wait, std::int32_t tolerance,
                           std::int32_t timeoutMs) {
    run(0,
        [=](CArmControl& a) { a.moveMotorToDegrees(motor, degrees, wait, tolerance, timeoutMs); });
}

void NativeArm::moveEncoders(const std::vector<std::int32_t>& targets, bool wait,
                             std::int32_t tolerance, std::int32_t timeoutMs) {
    run(0, [&](CArmControl& a) {
        requireTargetsForEveryMotor(a, targets.size());
        requireInRange(a, targets);
        // At 100 counts the library's whole-arm wait is used. For another tolerance, say 20, the
        // motors are only started here and waitForAll() does the waiting.
        if (tolerance == kArmWaitTolerance) {
            a.moveAllMotorsToEncoders(targets, wait, timeoutMs);
            return;
        }
        a.moveAllMotorsToEncoders(targets, false, timeoutMs);
        if (wait) {
            waitForAll(a, targets, tolerance, timeoutMs);
        }
    });
}

void NativeArm::moveDegrees(const std::vector<double>& degrees, bool wait, std::int32_t tolerance,
                            std::int32_t timeoutMs) {
    // The whole list is converted before a motor moves, so one angle that is not finite refuses
    // the move.
    moveEncoders(degreesToEncoders(degrees), wait, tolerance, timeoutMs);
}

void NativeArm::moveSynchronised(const std::vector<std::int32_t>& targets, std::int16_t velocity,
                                 std::uint8_t acceleration, std::int32_t tolerance,
                                 std::int32_t timeoutMs) {
    // The library call takes no time limit, so the deadline of run() ends its wait, and the motors
    // are then held.
    run(timeoutMs, [&](CArmControl& a) {
        requireTargetsForEveryMotor(a, targets.size());
        requireInRange(a, targets);
        a.moveAllMotorsSynchronised(targets, velocity, acceleration, tolerance);
    });
}

// --- Cartesian ------------------------------------------------------------------

std::array<double, 6> NativeArm::pose() {
    return run(0, [](CArmControl& a) {
        std::array<double, 6> pose{};
        a.readPose(pose);
        return pose;
    });
}

std::vector<std::int32_t> NativeArm::inverse(const std::array<double, 6>& pose,
                                             std::optional<std::vector<std::int32_t>> near) {
    requireFinite(pose);
    return run(0, [&](CArmControl& a) {
        // A given near replaces the reading. It needs a value for each motor, since it also
        // supplies the result for motors the model leaves alone.
        if (near) {
            requireTargetsForEveryMotor(a, near->size());
            return solveFromPresent(a, pose, *near);
        }
        return solveFromPresent(a, pose, a.readAllEncoders(true));
    });
}

void NativeArm::moveTo(const std::array<double, 6>& pose, bool wait, std::int32_t timeoutMs) {
    requireFinite(pose);
    run(0, [&](CArmControl& a) {
        // Reading, solving and moving share one lock, so no other call on this object can move the
        // arm in between.
        const std::vector<std::int32_t> solution =
            solveFromPresent(a, pose, a.readAllEncoders(true));
        requireInRange(a, solution);
        a.moveAllMotorsToEncoders(solution, wait, timeoutMs);
    });
}

// --- Gripper, sensors, limits ---------------------------------------------------

void NativeArm::moveGripper(bool open, bool wait, std::int32_t tolerance, std::int32_t timeoutMs) {
    run(0, [=](CArmControl& a) {
        if (!a.gripperIsPresent()) {
            throw std::logic_error("the configuration has no gripper");
        }
        const std::int32_t target = open ? a.gripperOpenEncoders() : a.gripperCloseEncoders();
        // The gripper is the last motor: index 5 on an arm with six.
        a.moveMotorToEncoder(a.motorCount() - 1, target, wait, tolerance, timeoutMs);
    });
}

std::vector<std::int16_t> NativeArm::readSensors(int controller) {
    return run(0, [controller](CArmControl& a) {
        COrvBase& base = a.robotBase();
        if (controller < 0 || controller >= base.sensorControllerCount()) {
            throw std::out_of_range("sensor controller " + std::to_string(controller) +
                                    " not on this arm");
        }
        CSctBase& sensors = base.sensorController(controller);
        // Must come before data(), so that the values returned are those just received; they are
        // copied before the lock is released.
        sensors.recvDAT();
        return sensors.data();
    });
}

std::vector<std::int16_t> NativeArm::velocityLimits() {
    return run(0, [](CArmControl& a) {
        std::vector<std::int16_t> limits;
        for (int i = 0; i < a.motorCount(); ++i) {
            limits.push_back(a.motorVelocityLimit(i));
        }
        return limits;
    });
}

std::vector<std::uint8_t> NativeArm::accelerationLimits() {
    return run(0, [](CArmControl& a) {
        std::vector<std::uint8_t> limits;
        for (int i = 0; i < a.motorCount(); ++i) {
            limits.push_back(a.motorAccelerationLimit(i));
        }
        return limits;
    });
}

void NativeArm::setVelocityLimit(std::optional<int> motor, std::int16_t velocity) {
    run(0, [=](CArmControl& a) {
        // Without a motor number the limit goes to the whole arm.
        if (motor) {
            a.setMotorVelocityLimit(*motor, velocity);
        } else {
            a.setAllVelocityLimits(velocity);
        }
    });
}

void NativeArm::setAccelerationLimit(std::optional<int> motor, std::uint8_t acceleration) {
    run(0, [=](CArmControl& a) {
        if (motor) {
            a.setMotorAccelerationLimit(*motor, acceleration);
        } else {
            a.setAllAccelerationLimits(acceleration);
        }
    });
}

void NativeArm::hold() {
    // Takes its turn behind a running call like the other operations; it does not end that call's
    // wait.
    run(0, [](CArmControl& a) { a.holdAllMotors(); });
}

void NativeArm::motorsOff() {
    run(0, [](CArmControl& a) { a.deactivateAllMotors(); });
}

double NativeArm::timeEncoderReads(int motor, int count) {
    return run(0, [=](CArmControl& a) {
        // Started inside the body, so waiting for the lock is not measured. The result is the
        // total in seconds, not the time of one read: 100 reads of 4 ms give about 0.4.
        const auto start = Clock::now();
        for (int i = 0; i < count; ++i) {
            a.readMotorEncoder(motor, true);
        }
        return std::chrono::duration<double>(Clock::now() - start).count();
    });
}

}  // namespace jorvane::python
