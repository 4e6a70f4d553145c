#pragma once

#include <pybind11/pybind11.h>

#include <array>
#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "jorvane/arm/Arm.h"

namespace jorvane::python {

// A Python error taken out of the interpreter's error indicator while a wait
// ran without the GIL, raised again once the wait has ended.
class PendingError {
public:
    PendingError() = default;
    ~PendingError();
    PendingError(const PendingError&) = delete;
    PendingError& operator=(const PendingError&) = delete;

    bool present() const { return type_ != nullptr; }
    // GIL held: moves the error indicator in here.
    void fetch();
    // GIL held: puts it back and throws error_already_set.
    [[noreturn]] void raise();

private:
    PyObject* type_ = nullptr;
    PyObject* value_ = nullptr;
    PyObject* trace_ = nullptr;
};

// The native core of jorvane.Arm over the library's session, which holds the
// line, the arrival judgement and the stop policy. Here: calls run without
// the GIL, so other Python threads go on while the arm moves, and a wait ends
// early for a signal handler that raises (Ctrl-C: KeyboardInterrupt) or for
// close(); the session then holds the motors before the exception reaches
// Python.
//
// Units here are the library's: encoder counts, degrees where a name says so,
// milliseconds for time limits (0: none). The Python layer checks arguments.
class NativeArm {
public:
    using Clock = std::chrono::steady_clock;

    // @throw what Arm::open throws
    static std::unique_ptr<NativeArm> open(std::optional<int> port,
                                           std::optional<std::string> device,
                                           const std::string& config, bool strict);
    ~NativeArm();

    // Ends the session: a wait another thread is in ends at once (motors held,
    // RuntimeError there); later calls raise.
    void close();
    bool isOpen() const;
    std::string describe() const;

    int motorCount();
    std::string modelName();
    bool gripperPresent();
    std::pair<std::int32_t, std::int32_t> gripperEncoders();
    std::vector<std::pair<std::int32_t, std::int32_t>> encoderRanges();
    std::vector<std::pair<double, double>> degreeRanges();
    std::vector<ZVK::JointParameters> jointParameters();
    // The conversions of the moves and the reads, one value per motor.
    std::vector<double> encodersToDegrees(const std::vector<std::int32_t>& encoders);
    std::vector<std::int32_t> degreesToEncoders(const std::vector<double>& degrees);

    // The progress callback gets (motor, step name) as each step begins.
    void calibrate(pybind11::object progress, std::int32_t timeoutMs);

    std::vector<std::int32_t> readEncoders();
    std::int32_t readEncoder(int motor);
    std::vector<double> readDegrees();
    double readDegree(int motor);

    void moveEncoder(int motor, std::int32_t target, bool wait, std::int32_t tolerance,
                     std::int32_t timeoutMs);
    void moveDegree(int motor, double degrees, bool wait, std::int32_t tolerance,
                    std::int32_t timeoutMs);
    void moveEncoders(const std::vector<std::int32_t>& targets, bool wait, std::int32_t tolerance,
                      std::int32_t timeoutMs);
    void moveDegrees(const std::vector<double>& degrees, bool wait, std::int32_t tolerance,
                     std::int32_t timeoutMs);
    void moveSynchronised(const std::vector<std::int32_t>& targets, std::int16_t velocity,
                          std::uint8_t acceleration, std::int32_t tolerance,
                          std::int32_t timeoutMs);

    std::array<double, 6> pose();
    // The targets a move to the pose would send, from the present positions
    // or from near; nothing is sent but the position read.
    std::vector<std::int32_t> inverse(const std::array<double, 6>& pose,
                                      std::optional<std::vector<std::int32_t>> near);
    void moveTo(const std::array<double, 6>& pose, bool wait, std::int32_t timeoutMs);

    // @throw std::logic_error without a gripper
    void moveGripper(bool open, bool wait, std::int32_t tolerance, std::int32_t timeoutMs);

    std::vector<std::int16_t> readSensors(int controller);

    std::vector<std::int16_t> velocityLimits();
    std::vector<std::uint8_t> accelerationLimits();
    void setVelocityLimit(std::optional<int> motor, std::int16_t velocity);
    void setAccelerationLimit(std::optional<int> motor, std::uint8_t acceleration);

    void hold();
    void motorsOff();

    // For the bench: count fresh reads of one motor's position in C++, GIL
    // released; returns the seconds they took.
    double timeEncoderReads(int motor, int count);

private:
    NativeArm() = default;

    // Runs body(arm, cancelCheck) without the GIL; the check ends the
    // session's waits for a raising signal handler or close().
    template <class Body>
    auto run(Body&& body);
    jorvane::MoveOptions moveOptions(bool wait, std::int32_t tolerance, std::int32_t timeoutMs,
                                     const std::function<bool()>& cancelCheck) const;
    void shutDown();

    std::unique_ptr<Arm> arm_;  // null once closed
    std::atomic<bool> closing_{false};
    // Calls in progress; close() waits for them to leave before ending the session.
    std::mutex callsMutex_;
    std::condition_variable callsLeft_;
    int calls_ = 0;
};

// Tells the arm which thread is Python's main thread (signals run there).
void rememberMainThread();

}  // namespace jorvane::python
