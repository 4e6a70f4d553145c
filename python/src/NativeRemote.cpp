/*
 * Lets Python drive an arm over a client connection, with waits that end when the arm is closed or
 * a Python signal handler raises. After connect, the calls that use the arm are mostly small
 * lambdas handed to run, which counts the call, releases the GIL, invokes the lambda on arm_ and
 * brings its result or exception back. close and the destructor share shutDown, which raises
 * closing_ and waits for the count to reach zero before it destroys the connection.
 * registerNativeRemote has to run first, as it records the thread on which signals are checked.
 */
#include "NativeRemote.h"

#include <pybind11/stl.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cmath>
#include <exception>
#include <stdexcept>
#include <type_traits>

#include "ArmBindings.h"
#include "NativeArm.h"
#include "RemoteArm.h"
#include "ServiceProtocol.h"
#include "jorvane/common/Exception.h"

namespace py = pybind11;

namespace jorvane::python {

namespace {

namespace service = jorvane::service;

// Zero until registerNativeRemote stores the identity. Python runs its signal handlers in the main
// thread only, so run polls for signals just there.
std::atomic<unsigned long> mainThread{0};

// Polled from waits that run without the GIL, hence the acquire. Once an error is pending, the
// answer stays true without touching Python again, so a later poll cannot replace the first error.
// fetch is called with the GIL still held because the raised exception sits in this thread's
// Python state.
bool signalRaised(PendingError& pending) {
    if (pending.present()) {
        return true;
    }
    py::gil_scoped_acquire gil;
    if (PyErr_CheckSignals() != 0) {
        pending.fetch();
        return true;
    }
    return false;
}

// As Python's Arm promises over a port: a time-out ends the wait and the
// motors go on; a move waits for its tolerance.
MoveOptions moveOptions(bool wait, std::int32_t tolerance, std::int32_t timeoutMs,
                        const std::function<bool()>& cancel) {
    MoveOptions options;
    options.wait = wait;
    options.tolerance = tolerance;
    options.timeLimit = service::timeLimitOf(timeoutMs);
    options.cancelCheck = cancel;
    options.holdAtTimeLimit = false;
    options.endOnStall = false;
    return options;
}

// After this check an index into the list is also a valid motor number, which the conversion loops
// below depend on. An empty list is refused as well, unless the geometry has no motors.
void requireOnePerMotor(const ArmGeometry& g, std::size_t count) {
    if (count != static_cast<std::size_t>(g.motorCount())) {
        throw std::invalid_argument("one target per motor: " + std::to_string(g.motorCount()) +
                                    " wanted, " + std::to_string(count) + " given");
    }
}

std::vector<double> degreesOf(const ArmGeometry& g, const std::vector<std::int32_t>& encoders) {
    requireOnePerMotor(g, encoders.size());
    std::vector<double> degrees;
    for (std::size_t i = 0; i < encoders.size(); ++i) {
        degrees.push_back(g.degrees(static_cast<int>(i), encoders[i]));
    }
    return degrees;
}

std::vector<std::int32_t> encodersOf(const ArmGeometry& g, const std::vector<double>& degrees) {
    requireOnePerMotor(g, degrees.size());
    std::vector<std::int32_t> encoders;
    for (std::size_t i = 0; i < degrees.size(); ++i) {
        // Converting NaN or infinity to an integer is undefined in C++, so the angle is refused
        // first. The throw also drops the counts gathered so far: {90, NaN} yields no partial
        // list.
        if (!std::isfinite(degrees[i])) {
            throw std::invalid_argument("joint angle is not finite");
        }
        encoders.push_back(
            g.countsOfRadians(static_cast<int>(i), ZVK::degreesToRadians(degrees[i])));
    }
    return encoders;
}

// Carries a body's result out of the block that runs without the GIL. The optional stays empty
// until the body has returned, so R needs no default constructor. take dereferences without a
// check and may only follow a fill that did not throw.
template <class R>
struct Slot {
    std::optional<R> value;
    template <class Body>
    void fill(Body& body, client::RemoteArm& arm, const std::function<bool()>& cancel) {
        value.emplace(body(arm, cancel));
    }
    R take() { return std::move(*value); }
};

// A void result cannot be stored in an optional; this form gives run the same two calls, so it
// needs no separate branch.
template <>
struct Slot<void> {
    template <class Body>
    void fill(Body& body, client::RemoteArm& arm, const std::function<bool()>& cancel) {
        body(arm, cancel);
    }
    void take() {}
};

}  // namespace

// Invokes body on the calling thread and returns only when it is done. The caller must hold the
// GIL. The mutex covers the counting but not the body, so calls from several threads can be inside
// arm_ at once.
template <class Body>
auto NativeRemote::run(Body&& body) {
    using Result = decltype(body(std::declval<client::RemoteArm&>(),
                                 std::declval<const std::function<bool()>&>()));
    const bool onMain = PyThread_get_thread_ident() == mainThread.load();
    PendingError interruption;
    // Kept until the GIL is held again, so that a pending Python error can be given precedence
    // over it.
    std::exception_ptr failure;
    Slot<Result> result;
    {
        py::gil_scoped_release release;
        try {
            {
                // Check and count share one lock with the wait in shutDown. A call is therefore
                // either refused or already counted before arm_ can be reset.
                std::lock_guard<std::mutex> lock(callsMutex_);
                if (!arm_ || closing_) {
                    throw std::logic_error("the arm is closed");
                }
                ++calls_;
            }
            // Created after the increment, so a refused call does not lower the count, while a
            // counted one lowers it on return and on exception alike. The notification is sent
            // under the lock because the waiter may go on to destroy this object, callsLeft_
            // included, once it gets the mutex.
            struct Leave {
                NativeRemote& self;
                ~Leave() {
                    std::lock_guard<std::mutex> lock(self.callsMutex_);
                    --self.calls_;
                    self.callsLeft_.notify_all();
                }
            } leave{*this};
            // closing_ is tested first, so a close ends the wait from any thread without needing
            // the GIL. The function refers to locals of this call and must not be used after run
            // returns.
            const std::function<bool()> cancel = [&] {
                return closing_.load() || (onMain && signalRaised(interruption));
            };
            // Declared after cancel and so destroyed before it.
            const CancelScope scope(cancel);
            try {
                result.fill(body, *arm_, cancel);
            } catch (const WaitCancelledException&) {
                // With a Python error pending, the cancellation is only its echo and is dropped
                // here. Otherwise a close is reported as such, and a cancellation with another
                // cause passes on unchanged. Both throws land in the outer catch.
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
    // The Python error wins over everything else: if Ctrl-C was noticed but the body still
    // finished or failed in another way, its result or exception is discarded.
    if (interruption.present()) {
        interruption.raise();
    }
    if (failure) {
        std::rethrow_exception(failure);
    }
    return result.take();
}

// --- Connecting and closing -----------------------------------------------------

std::unique_ptr<NativeRemote> NativeRemote::connect(const std::string& node, int domain,
                                                    bool network, std::int32_t timeoutMs,
                                                    const std::string& clientName) {
    client::ConnectOptions options;
    options.node = node;
    options.domain = domain;
    options.network = network;
    options.clientName = clientName;
    // Zero and negative time-outs become 1 ms.
    options.timeout = std::chrono::milliseconds(std::max<std::int32_t>(timeoutMs, 1));
    std::unique_ptr<NativeRemote> native(new NativeRemote());
    // Declared after native on purpose: if connecting throws, the GIL is taken back before native
    // is destroyed, and its destructor needs to hold the GIL in order to release it.
    py::gil_scoped_release release;
    native->arm_ = client::RemoteArm::connect(options);
    return native;
}

// The GIL goes first, because running calls may need it for a signal check or a progress report
// and would otherwise never leave. closing_ is set before the wait, so that waiting calls give up
// and new ones are refused. It is never cleared, and a second shutdown finds no calls and an empty
// arm_.
void NativeRemote::shutDown() {
    py::gil_scoped_release release;
    closing_ = true;
    std::unique_lock<std::mutex> lock(callsMutex_);
    callsLeft_.wait(lock, [this] { return calls_ == 0; });
    arm_.reset();
}

NativeRemote::~NativeRemote() { shutDown(); }

void NativeRemote::close() { shutDown(); }

// Turns false as soon as closing begins, even while earlier calls are still leaving.
bool NativeRemote::isOpen() const { return arm_ != nullptr && !closing_; }

std::string NativeRemote::describe() const {
    return isOpen() ? arm_->describe() : std::string("closed");
}

// The unnamed second parameter is the cancel check, unused in such short queries. The lambda's
// deduced return type is a value, so the string is a copy and does not refer into arm_ after the
// call has left.
std::string NativeRemote::configFile() {
    return run([](client::RemoteArm& a, auto&) { return a.description().configFile; });
}

bool NativeRemote::acceptsCommands() {
    return run([](client::RemoteArm& a, auto&) { return a.description().acceptsCommands; });
}

// --- What the service's configuration says ------------------------------------------

int NativeRemote::motorCount() {
    return run([](client::RemoteArm& a, auto&) { return a.geometry().motorCount(); });
}

std::string NativeRemote::modelName() {
    return run([](client::RemoteArm& a, auto&) { return a.geometry().modelName; });
}

bool NativeRemote::gripperPresent() {
    return run([](client::RemoteArm& a, auto&) { return a.geometry().gripperPresent; });
}

// Open comes first and closed second, whichever count is larger.
std::pair<std::int32_t, std::int32_t> NativeRemote::gripperEncoders() {
    return run([](client::RemoteArm& a, auto&) {
        return std::make_pair(a.geometry().gripperOpenEncoders, a.geometry().gripperCloseEncoders);
    });
}

std::vector<std::pair<std::int32_t, std::int32_t>> NativeRemote::encoderRanges() {
    return run([](client::RemoteArm& a, auto&) {
        std::vector<std::pair<std::int32_t, std::int32_t>> ranges;
        for (const JointGeometry& joint : a.geometry().joints) {
            ranges.emplace_back(joint.encoderMin, joint.encoderMax);
        }
        return ranges;
    });
}

// Counts and angles may run in opposite directions: if encoderMin lies at 90 degrees and
// encoderMax at -90, the pair becomes (-90, 90). encoderRanges keeps the configured order instead.
std::vector<std::pair<double, double>> NativeRemote::degreeRanges() {
    return run([](client::RemoteArm& a, auto&) {
        const ArmGeometry& g = a.geometry();
        std::vector<std::pair<double, double>> ranges;
        for (int i = 0; i < g.motorCount(); ++i) {
            const JointGeometry& joint = g.joints[static_cast<std::size_t>(i)];
            const double first = g.degrees(i, joint.encoderMin);
            const double second = g.degrees(i, joint.encoderMax);
            ranges.emplace_back(std::min(first, second), std::max(first, second));
        }
        return ranges;
    });
}

std::vector<ZVK::JointParameters> NativeRemote::jointParameters() {
    return run([](client::RemoteArm& a, auto&) { return a.geometry().jointParameters(); });
}

// Nothing moves, but the geometry belongs to the connection, so a closed arm refuses this too.
std::vector<double> NativeRemote::encodersToDegrees(const std::vector<std::int32_t>& encoders) {
    return run([&](client::RemoteArm& a, auto&) { return degreesOf(a.geometry(), encoders); });
}

std::vector<std::int32_t> NativeRemote::degreesToEncoders(const std::vector<double>& degrees) {
    return run([&](client::RemoteArm& a, auto&) { return encodersOf(a.geometry(), degrees); });
}

// --- Calibration and reads ---------------------------------------------------------------

void NativeRemote::calibrate(py::object progress, std::int32_t timeoutMs) {
    CalibrateOptions options;
    options.timeLimit = service::timeLimitOf(timeoutMs);
    if (!progress.is_none()) {
        // Called while run has the GIL released, so it takes it back for the Python call. progress
        // is captured by reference because copying a py::object changes its reference count, which
        // needs the GIL; it outlives the callback, as run returns only after calibrate.
        options.progress = [&progress](int motor, CArmControl::CalibrationStep step) {
            py::gil_scoped_acquire gil;
            progress(motor, service::calibrationStepName(step));
        };
    }
    run([&](client::RemoteArm& a, const std::function<bool()>& cancel) {
        options.cancelCheck = cancel;
        a.calibrate(options);
    });
}

std::vector<std::int32_t> NativeRemote::readEncoders() {
    return run([](client::RemoteArm& a, auto&) { return a.readEncoders(); });
}

std::int32_t NativeRemote::readEncoder(int motor) {
    return run([motor](client::RemoteArm& a, auto&) { return a.readEncoder(motor); });
}

std::vector<double> NativeRemote::readDegrees() {
    // Reading and converting share one run, so a close cannot fall between them.
    return run(
        [](client::RemoteArm& a, auto&) { return degreesOf(a.geometry(), a.readEncoders()); });
}

double NativeRemote::readDegree(int motor) {
    return run([motor](client::RemoteArm& a, auto&) {
        return a.geometry().degrees(motor, a.readEncoder(motor));
    });
}

// --- Moves ------------------------------------------------------------------------------------

void NativeRemote::moveEncoder(int motor, std::int32_t target, bool wait, std::int32_t tolerance,
                               std::int32_t timeoutMs) {
    // Capturing the arguments by reference works here and below because run has finished with the
    // body before it returns.
    run([&](client::RemoteArm& a, const std::function<bool()>& cancel) {
        a.moveEncoder(motor, target, moveOptions(wait, tolerance, timeoutMs, cancel));
    });
}

void NativeRemote::moveDegree(int motor, double degrees, bool wait, std::int32_t tolerance,
                              std::int32_t timeoutMs) {
    run([&](client::RemoteArm& a, const std::function<bool()>& cancel) {
        // moveJoint receives radians, so 90 degrees is passed as about 1.5708; the conversion to
        // counts is not done here, unlike in moveDegrees.
        a.moveJoint(motor, ZVK::degreesToRadians(degrees),
                    moveOptions(wait, tolerance, timeoutMs, cancel));
    });
}

void NativeRemote::moveEncoders(const std::vector<std::int32_t>& targets, bool wait,
                                std::int32_t tolerance, std::int32_t timeoutMs) {
    run([&](client::RemoteArm& a, const std::function<bool()>& cancel) {
        a.moveEncoders(targets, moveOptions(wait, tolerance, timeoutMs, cancel));
    });
}

void NativeRemote::moveDegrees(const std::vector<double>& degrees, bool wait,
                               std::int32_t tolerance, std::int32_t timeoutMs) {
    run([&](client::RemoteArm& a, const std::function<bool()>& cancel) {
        // The whole list is checked and converted before moveEncoders is entered, so one angle
        // that is not finite means no motor gets a target.
        a.moveEncoders(encodersOf(a.geometry(), degrees),
                       moveOptions(wait, tolerance, timeoutMs, cancel));
    });
}

void NativeRemote::moveSynchronised(const std::vector<std::int32_t>& targets, std::int16_t velocity,
                                    std::uint8_t acceleration, std::int32_t tolerance,
                                    std::int32_t timeoutMs) {
    run([&](client::RemoteArm& a, const std::function<bool()>& cancel) {
        // Built by hand rather than with moveOptions: there is no wait argument, and wait,
        // holdAtTimeLimit and endOnStall keep their defaults.
        MoveOptions options;
        options.tolerance = tolerance;
        options.timeLimit = service::timeLimitOf(timeoutMs);
        options.cancelCheck = cancel;
        a.moveSynchronised(targets, velocity, acceleration, options);
    });
}

std::array<double, 6> NativeRemote::pose() {
    return run([](client::RemoteArm& a, auto&) { return a.readPose().values(); });
}

std::vector<std::int32_t> NativeRemote::inverse(const std::array<double, 6>& pose,
                                                std::optional<std::vector<std::int32_t>> near) {
    return run([&](client::RemoteArm& a, auto&) { return a.inverse(Pose::of(pose), near); });
}

void NativeRemote::moveTo(const std::array<double, 6>& pose, bool wait, std::int32_t timeoutMs) {
    run([&](client::RemoteArm& a, const std::function<bool()>& cancel) {
        // This call takes no tolerance, so the default is read from a fresh MoveOptions and passed
        // through.
        a.moveTo(Pose::of(pose), moveOptions(wait, MoveOptions().tolerance, timeoutMs, cancel));
    });
}

void NativeRemote::moveGripper(bool open, bool wait, std::int32_t tolerance,
                               std::int32_t timeoutMs) {
    run([&](client::RemoteArm& a, const std::function<bool()>& cancel) {
        a.moveGripper(open, moveOptions(wait, tolerance, timeoutMs, cancel));
    });
}

// --- Sensors, limits, holding ---------------------------------------------------------------

std::vector<std::int16_t> NativeRemote::readSensors(int controller) {
    return run([controller](client::RemoteArm& a, auto&) { return a.readSensors(controller); });
}

std::vector<std::int16_t> NativeRemote::velocityLimits() {
    return run([](client::RemoteArm& a, auto&) { return a.speedLimits(); });
}

std::vector<std::uint8_t> NativeRemote::accelerationLimits() {
    return run([](client::RemoteArm& a, auto&) { return a.accelerationLimits(); });
}

void NativeRemote::setVelocityLimit(std::optional<int> motor, std::int16_t velocity) {
    run([=](client::RemoteArm& a, auto&) { a.setSpeedLimit(motor, velocity); });
}

void NativeRemote::setAccelerationLimit(std::optional<int> motor, std::uint8_t acceleration) {
    run([=](client::RemoteArm& a, auto&) { a.setAccelerationLimit(motor, acceleration); });
}

// run does not hold its mutex during a body, so a hold from a second thread is not kept waiting
// there by a move in progress.
void NativeRemote::hold() {
    run([](client::RemoteArm& a, auto&) { a.hold(); });
}

void NativeRemote::motorsOff() {
    run([](client::RemoteArm& a, auto&) { a.motorsOff(); });
}

// Returns the total in seconds, not the time per read: 100 reads of 2 ms give about 0.2. The clock
// starts inside the body, which leaves out the GIL release and the call counting.
double NativeRemote::timeEncoderReads(int motor, int count) {
    return run([=](client::RemoteArm& a, auto&) {
        const auto start = std::chrono::steady_clock::now();
        for (int i = 0; i < count; ++i) {
            a.readEncoder(motor);
        }
        return std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
    });
}

void registerNativeRemote(py::module_& m) {
    // Asks threading for the main thread instead of taking the current one, since the import may
    // happen on another thread.
    mainThread =
        py::module_::import("threading").attr("main_thread")().attr("ident").cast<unsigned long>();
    py::class_<NativeRemote> remote(m, "NativeRemote");
    remote
        .def_static("connect", &NativeRemote::connect, py::arg("node"), py::arg("domain"),
                    py::arg("network"), py::arg("timeout_ms"), py::arg("client_name"))
        .def("config_file", &NativeRemote::configFile)
        .def("accepts_commands", &NativeRemote::acceptsCommands);
    // Adds the remaining calls; only connecting and the two service queries are bound directly
    // above.
    defineArmCalls(remote);
}

}  // namespace jorvane::python
