/*
 * Runs the arm's session for Python without holding the GIL. Nearly every method hands a lambda to
 * run(), which counts the call, releases the GIL, gives the lambda the session and a cancel check,
 * and takes the GIL back before it returns or throws. The check turns true when close() has begun
 * or a signal handler has raised, and that ends the session's waits. shutDown() relies on the
 * count: it sets closing_, waits until no call is left and only then destroys the session.
 * rememberMainThread() must have run for signals to end a wait.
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

namespace py = pybind11;

namespace jorvane::python {

namespace {

// Stays 0 until rememberMainThread() has run; no Python thread has that ident, so run() then never
// looks for signals.
std::atomic<unsigned long> mainThreadIdent{0};

// Runs the Python signal handlers (GIL taken for that moment); true when one
// raised, its error then kept in pending.
bool signalRaised(PendingError& pending) {
    // Once an error is kept the answer stays true, and a second signal cannot overwrite the first
    // one's error.
    if (pending.present()) {
        return true;
    }
    py::gil_scoped_acquire gil;
    // A handler that returns normally gives 0 here, so the wait goes on; only one that raises ends
    // it.
    if (PyErr_CheckSignals() != 0) {
        pending.fetch();
        return true;
    }
    return false;
}

// Carries the body's result out of the block that runs without the GIL. The optional spares R a
// default constructor; void has no optional, hence the specialisation below with the same two
// calls.
template <class R>
struct ResultSlot {
    std::optional<R> value;
    template <class Body>
    void fill(Body& body, Arm& arm, const std::function<bool()>& cancel) {
        value.emplace(body(arm, cancel));
    }
    R take() { return std::move(*value); }
};

template <>
struct ResultSlot<void> {
    template <class Body>
    void fill(Body& body, Arm& arm, const std::function<bool()>& cancel) {
        body(arm, cancel);
    }
    void take() {}
};

// These strings are what the Python progress callback receives, so they are part of its interface.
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

std::optional<std::chrono::milliseconds> limitOf(std::int32_t timeoutMs) {
    if (timeoutMs <= 0) {
        return std::nullopt;
    }
    return std::chrono::milliseconds(timeoutMs);
}

// The arm whose call runs on this thread, so that closing it from its own
// progress callback is refused instead of waiting for itself.
thread_local const NativeArm* armInCall = nullptr;

// Throws before closing_ is set, so a refused close() leaves the running call undisturbed. Without
// it shutDown() would wait for a count that cannot fall until the callback returns.
void refuseReentry(const NativeArm* arm) {
    if (armInCall == arm) {
        throw std::logic_error("the arm is busy with the call that runs this callback");
    }
}

// What the session does unasked (the deferred motor-kind probe) goes to the
// "jorvane" logger.
void logNotice(const std::string& text) {
    // Notices can come while run() or open() has the GIL released, so it is taken here.
    py::gil_scoped_acquire gil;
    try {
        py::module_::import("logging").attr("getLogger")("jorvane").attr("info")(text);
    } catch (py::error_already_set&) {
        // Logging is no reason to fail the arm's call.
    }
}

}  // namespace

// --- PendingError ---------------------------------------------------------------

PendingError::~PendingError() {
    // Still set only if raise() was never reached; the references are then owned here and need the
    // GIL to be dropped.
    if (present()) {
        py::gil_scoped_acquire gil;
        Py_XDECREF(type_);
        Py_XDECREF(value_);
        Py_XDECREF(trace_);
    }
}

// PyErr_Fetch clears the interpreter's indicator and hands over its references, which this object
// then owns.
void PendingError::fetch() { PyErr_Fetch(&type_, &value_, &trace_); }

void PendingError::raise() {
    // PyErr_Restore takes the references over, so the pointers are cleared before the throw;
    // otherwise the destructor would release them a second time. error_already_set then picks the
    // error up from the indicator.
    PyErr_Restore(type_, value_, trace_);
    type_ = value_ = trace_ = nullptr;
    throw py::error_already_set();
}

// Needs the GIL. Python's ident is the same number that PyThread_get_thread_ident() gives in
// run().
void rememberMainThread() {
    const py::object main = py::module_::import("threading").attr("main_thread")();
    mainThreadIdent = main.attr("ident").cast<unsigned long>();
}

// --- The call wrapper -----------------------------------------------------------

template <class Body>
auto NativeArm::run(Body&& body) {
    using Result =
        decltype(body(std::declval<Arm&>(), std::declval<const std::function<bool()>&>()));
    // Python handlers run on the main thread only, so calls from other threads skip the check and
    // the GIL it would take.
    const bool onMain = PyThread_get_thread_ident() == mainThreadIdent.load();
    // Declared outside the block below, like failure and result, so that all three outlive the
    // time without the GIL and are dealt with once it is held again.
    PendingError interruption;
    std::exception_ptr failure;
    ResultSlot<Result> result;
    {
        py::gil_scoped_release release;
        try {
            {
                std::lock_guard<std::mutex> lock(callsMutex_);
                // Check and count happen under one lock: a call is either counted before
                // shutDown() looks at the count, or it sees closing_ and is refused. The session
                // therefore cannot be destroyed under a running body.
                if (!arm_ || closing_) {
                    throw std::logic_error("the arm is closed");
                }
                ++calls_;
            }
            // Undoes the entry on every way out, exceptions included. It is declared before the
            // cancel scope and so destroyed after it, which means the call counts as left only
            // when its cancel check is no longer in use.
            struct Leave {
                NativeArm& self;
                const NativeArm* outer;
                ~Leave() {
                    // Puts back the arm of an enclosing call, as when a progress callback of one
                    // arm reads another.
                    armInCall = outer;
                    std::lock_guard<std::mutex> lock(self.callsMutex_);
                    --self.calls_;
                    // Notified with the mutex still held, so shutDown() cannot move on, and the
                    // object cannot go away, before notify_all() has returned.
                    self.callsLeft_.notify_all();
                }
            } leave{*this, armInCall};
            armInCall = this;
            const std::function<bool()> cancel = [&] {
                // close() is tested first and costs no GIL; a signal is looked for only when the
                // arm is not closing.
                return closing_.load() || (onMain && signalRaised(interruption));
            };
            // Waiting for the line (another thread calibrating) ends on it too.
            const CancelScope scope(cancel);
            try {
                result.fill(body, *arm_, cancel);
            } catch (const WaitCancelledException&) {
                // With an interruption kept, the cancellation was only the means to end the wait
                // and is dropped here. Otherwise it becomes a RuntimeError if close() caused it,
                // and passes on unchanged if neither did.
                if (!interruption.present()) {
                    if (closing_) {
                        throw std::logic_error("the arm was closed while the call waited");
                    }
                    throw;
                }
            }
        } catch (...) {
            failure = std::current_exception();
        }
    }
    // The interruption goes before both a failure and a result: if the handler raised just as the
    // body finished, Python still gets the KeyboardInterrupt and the result is dropped.
    if (interruption.present()) {
        interruption.raise();
    }
    if (failure) {
        std::rethrow_exception(failure);
    }
    return result.take();
}

// The options shared by the moves that take a wait flag. The cancel check is copied in, but it
// refers to locals of run(), so the options must not outlive the call.
MoveOptions NativeArm::moveOptions(bool wait, std::int32_t tolerance, std::int32_t timeoutMs,
                                   const std::function<bool()>& cancelCheck) const {
    MoveOptions options;
    options.wait = wait;
    options.tolerance = tolerance;
    options.timeLimit = limitOf(timeoutMs);
    options.cancelCheck = cancelCheck;
    // As documented for Python: a time-out ends the wait and the motors go
    // on; a move waits for its tolerance, a gripper on an object included.
    options.holdAtTimeLimit = false;
    options.endOnStall = false;
    return options;
}

// --- Opening and closing --------------------------------------------------------

std::unique_ptr<NativeArm> NativeArm::open(std::optional<int> port,
                                           std::optional<std::string> device,
                                           const std::string& config, bool strict) {
    // True when both are given and when neither is; pybind11 turns the exception into a
    // ValueError.
    if (port.has_value() == device.has_value()) {
        throw std::invalid_argument("give either a port or a device");
    }
    ArmOptions options;
    options.line = port ? LineAddress::port(*port) : LineAddress::device(*device);
    options.configFile = config;
    options.notice = logNotice;
    options.strict = strict;
    // The constructor is private, so make_unique cannot reach it. The object is made before the
    // GIL is released: if Arm::open throws, the GIL is back before the destructor runs, and
    // shutDown() there expects to hold it.
    std::unique_ptr<NativeArm> native(new NativeArm());
    py::gil_scoped_release release;
    native->arm_ = Arm::open(options);
    return native;
}

void NativeArm::shutDown() {
    // Without the GIL: another thread may be finishing a call.
    py::gil_scoped_release release;
    // Set before the wait, as it is what makes the cancel checks of running calls answer true. A
    // call may still need the GIL for a callback or a signal check on its way out, and would never
    // leave if it were held here.
    closing_ = true;
    std::unique_lock<std::mutex> lock(callsMutex_);
    callsLeft_.wait(lock, [this] { return calls_ == 0; });
    // Reached only with no call counted. A second pass, as from the destructor after close(),
    // finds no session and has nothing to end.
    arm_.reset();
}

NativeArm::~NativeArm() { shutDown(); }

void NativeArm::close() {
    refuseReentry(this);
    shutDown();
}

// False as soon as closing begins, while the session may still exist for calls that are leaving.
bool NativeArm::isOpen() const { return arm_ != nullptr && !closing_; }

std::string NativeArm::describe() const {
    // A closed arm gives a text here, where the methods built on run() raise.
    return isOpen() ? arm_->describe() : std::string("closed");
}

// --- What the configuration says ------------------------------------------------

int NativeArm::motorCount() {
    return run([](Arm& a, auto&) { return a.geometry().motorCount(); });
}

std::string NativeArm::modelName() {
    return run([](Arm& a, auto&) { return a.geometry().modelName; });
}

bool NativeArm::gripperPresent() {
    return run([](Arm& a, auto&) { return a.geometry().gripperPresent; });
}

std::pair<std::int32_t, std::int32_t> NativeArm::gripperEncoders() {
    return run([](Arm& a, auto&) {
        return std::make_pair(a.geometry().gripperOpenEncoders, a.geometry().gripperCloseEncoders);
    });
}

std::vector<std::pair<std::int32_t, std::int32_t>> NativeArm::encoderRanges() {
    return run([](Arm& a, auto&) {
        std::vector<std::pair<std::int32_t, std::int32_t>> ranges;
        for (const JointGeometry& joint : a.geometry().joints) {
            ranges.emplace_back(joint.encoderMin, joint.encoderMax);
        }
        return ranges;
    });
}

std::vector<std::pair<double, double>> NativeArm::degreeRanges() {
    return run([](Arm& a, auto&) {
        const ArmGeometry& g = a.geometry();
        std::vector<std::pair<double, double>> ranges;
        for (int i = 0; i < g.motorCount(); ++i) {
            const JointGeometry& joint = g.joints[static_cast<std::size_t>(i)];
            const double first = g.degrees(i, joint.encoderMin);
            const double second = g.degrees(i, joint.encoderMax);
            // A joint whose degrees fall as its counts rise would give the pair reversed: limits
            // that convert to 90 and -30 are returned as (-30, 90). encoderRanges() keeps the
            // configured order.
            ranges.emplace_back(std::min(first, second), std::max(first, second));
        }
        return ranges;
    });
}

std::vector<ZVK::JointParameters> NativeArm::jointParameters() {
    return run([](Arm& a, auto&) { return a.geometry().jointParameters(); });
}

namespace {

// The converters below index the joints by position, so a wrong count is refused before the first
// conversion. It reaches Python as a ValueError.
void requireOnePerMotor(const ArmGeometry& g, std::size_t count) {
    if (count != static_cast<std::size_t>(g.motorCount())) {
        throw std::invalid_argument("one target per motor: " + std::to_string(g.motorCount()) +
                                    " wanted, " + std::to_string(count) + " given");
    }
}

std::vector<double> toDegrees(const ArmGeometry& g, const std::vector<std::int32_t>& encoders) {
    requireOnePerMotor(g, encoders.size());
    std::vector<double> degrees;
    for (std::size_t i = 0; i < encoders.size(); ++i) {
        degrees.push_back(g.degrees(static_cast<int>(i), encoders[i]));
    }
    return degrees;
}

std::vector<std::int32_t> toEncoders(const ArmGeometry& g, const std::vector<double>& degrees) {
    requireOnePerMotor(g, degrees.size());
    std::vector<std::int32_t> encoders;
    for (std::size_t i = 0; i < degrees.size(); ++i) {
        // NaN and infinity have no encoder count. The throw comes before any result is returned,
        // so in moveDegrees() one bad angle stops the whole move before a motor starts.
        if (!std::isfinite(degrees[i])) {
            throw std::invalid_argument("joint angle is not finite");
        }
        encoders.push_back(
            g.countsOfRadians(static_cast<int>(i), ZVK::degreesToRadians(degrees[i])));
    }
    return encoders;
}

}  // namespace

std::vector<double> NativeArm::encodersToDegrees(const std::vector<std::int32_t>& encoders) {
    return run([&](Arm& a, auto&) { return toDegrees(a.geometry(), encoders); });
}

std::vector<std::int32_t> NativeArm::degreesToEncoders(const std::vector<double>& degrees) {
    // Shares toEncoders() with moveDegrees(), so the counts returned are the targets that move
    // would use for the same angles.
    return run([&](Arm& a, auto&) { return toEncoders(a.geometry(), degrees); });
}

// --- Calibration ----------------------------------------------------------------

void NativeArm::calibrate(py::object progress, std::int32_t timeoutMs) {
    CalibrateOptions options;
    options.timeLimit = limitOf(timeoutMs);
    if (!progress.is_none()) {
        // Capturing by reference is enough, because the calibration runs inside this method. The
        // callback is entered without the GIL and must take it before touching Python; with None
        // no callback is set.
        options.progress = [&progress](int motor, CArmControl::CalibrationStep step) {
            py::gil_scoped_acquire gil;
            progress(motor, calibrationStepName(step));
        };
    }
    run([&](Arm& a, const std::function<bool()>& cancel) {
        // The check exists only inside run(), so it is added here and not with the other options.
        options.cancelCheck = cancel;
        a.calibrate(options);
    });
}

// --- Positions ------------------------------------------------------------------

std::vector<std::int32_t> NativeArm::readEncoders() {
    return run([](Arm& a, auto&) { return a.readEncoders(); });
}

std::int32_t NativeArm::readEncoder(int motor) {
    return run([motor](Arm& a, auto&) { return a.readEncoder(motor); });
}

std::vector<double> NativeArm::readDegrees() {
    return run([](Arm& a, auto&) { return toDegrees(a.geometry(), a.readEncoders()); });
}

double NativeArm::readDegree(int motor) {
    return run(
        [motor](Arm& a, auto&) { return a.geometry().degrees(motor, a.readEncoder(motor)); });
}

// --- Joint moves ----------------------------------------------------------------

void NativeArm::moveEncoder(int motor, std::int32_t target, bool wait, std::int32_t tolerance,
                            std::int32_t timeoutMs) {
    run([&](Arm& a, const std::function<bool()>& cancel) {
        a.moveEncoder(motor, target, moveOptions(wait, tolerance, timeoutMs, cancel));
    });
}

void NativeArm::moveDegree(int motor, double degrees, bool wait, std::int32_t tolerance,
                           std::int32_t timeoutMs) {
    run([&](Arm& a, const std::function<bool()>& cancel) {
        // The session is given radians and does the conversion to counts itself, unlike
        // moveDegrees(), which converts all angles beforehand.
        a.moveJoint(motor, ZVK::degreesToRadians(degrees),
                    moveOptions(wait, tolerance, timeoutMs, cancel));
    });
}

void NativeArm::moveEncoders(const std::vector<std::int32_t>& targets, bool wait,
                             std::int32_t tolerance, std::int32_t timeoutMs) {
    run([&](Arm& a, const std::function<bool()>& cancel) {
        a.moveEncoders(targets, moveOptions(wait, tolerance, timeoutMs, cancel));
    });
}

void NativeArm::moveDegrees(const std::vector<double>& degrees, bool wait, std::int32_t tolerance,
                            std::int32_t timeoutMs) {
    run([&](Arm& a, const std::function<bool()>& cancel) {
        a.moveEncoders(toEncoders(a.geometry(), degrees),
                       moveOptions(wait, tolerance, timeoutMs, cancel));
    });
}

void NativeArm::moveSynchronised(const std::vector<std::int32_t>& targets, std::int16_t velocity,
                                 std::uint8_t acceleration, std::int32_t tolerance,
                                 std::int32_t timeoutMs) {
    run([&](Arm& a, const std::function<bool()>& cancel) {
        // Not built by moveOptions(): the wait flag, the hold at the time limit and the end on a
        // stall keep the library's defaults here.
        MoveOptions options;
        options.tolerance = tolerance;
        options.timeLimit = limitOf(timeoutMs);
        options.cancelCheck = cancel;
        a.moveSynchronised(targets, velocity, acceleration, options);
    });
}

// --- Cartesian ------------------------------------------------------------------

std::array<double, 6> NativeArm::pose() {
    return run([](Arm& a, auto&) { return a.readPose().values(); });
}

std::vector<std::int32_t> NativeArm::inverse(const std::array<double, 6>& pose,
                                             std::optional<std::vector<std::int32_t>> near) {
    return run([&](Arm& a, auto&) { return a.inverse(Pose::of(pose), near); });
}

void NativeArm::moveTo(const std::array<double, 6>& pose, bool wait, std::int32_t timeoutMs) {
    run([&](Arm& a, const std::function<bool()>& cancel) {
        // Python passes no tolerance for a Cartesian move, so the library's default is read from a
        // fresh MoveOptions.
        a.moveTo(Pose::of(pose), moveOptions(wait, MoveOptions().tolerance, timeoutMs, cancel));
    });
}

// --- Gripper, sensors, limits ---------------------------------------------------

void NativeArm::moveGripper(bool open, bool wait, std::int32_t tolerance, std::int32_t timeoutMs) {
    run([&](Arm& a, const std::function<bool()>& cancel) {
        a.moveGripper(open, moveOptions(wait, tolerance, timeoutMs, cancel));
    });
}

std::vector<std::int16_t> NativeArm::readSensors(int controller) {
    return run([controller](Arm& a, auto&) { return a.readSensors(controller); });
}

std::vector<std::int16_t> NativeArm::velocityLimits() {
    return run([](Arm& a, auto&) { return a.speedLimits(); });
}

std::vector<std::uint8_t> NativeArm::accelerationLimits() {
    return run([](Arm& a, auto&) { return a.accelerationLimits(); });
}

void NativeArm::setVelocityLimit(std::optional<int> motor, std::int16_t velocity) {
    run([=](Arm& a, auto&) { a.setSpeedLimit(motor, velocity); });
}

void NativeArm::setAccelerationLimit(std::optional<int> motor, std::uint8_t acceleration) {
    run([=](Arm& a, auto&) { a.setAccelerationLimit(motor, acceleration); });
}

void NativeArm::hold() {
    run([](Arm& a, auto&) { a.hold(); });
}

void NativeArm::motorsOff() {
    run([](Arm& a, auto&) { a.motorsOff(); });
}

double NativeArm::timeEncoderReads(int motor, int count) {
    return run([=](Arm& a, auto&) {
        // The clock starts inside the body, so entering run() is not counted. The result is the
        // total, not the mean: 100 reads of 8 ms return about 0.8. A count of 0 or less reads
        // nothing.
        const auto start = Clock::now();
        for (int i = 0; i < count; ++i) {
            a.readEncoder(motor);
        }
        return std::chrono::duration<double>(Clock::now() - start).count();
    });
}

}  // namespace jorvane::python
