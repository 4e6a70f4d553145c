#pragma once

#include <pybind11/pybind11.h>

#include <array>
#include <atomic>
#include <condition_variable>
#include <cstdint>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "jorvane/kinematics/JointParameters.h"

namespace jorvane::client {
class RemoteArm;
}

namespace jorvane::python {

// The native core of jorvane.Arm for an arm that jorvane-serve holds: the
// same calls as NativeArm, carried out by the service's session. Calls run
// without the GIL; a wait ends for a signal handler that raises (Ctrl-C:
// the service holds what this client started) or for close().
class NativeRemote {
public:
    // @throw ServiceLostException (jorvane.LineError) when no service answers
    static std::unique_ptr<NativeRemote> connect(const std::string& node, int domain, bool network,
                                                 std::int32_t timeoutMs,
                                                 const std::string& clientName);
    ~NativeRemote();

    void close();
    bool isOpen() const;
    std::string describe() const;
    std::string configFile();
    bool acceptsCommands();

    int motorCount();
    std::string modelName();
    bool gripperPresent();
    std::pair<std::int32_t, std::int32_t> gripperEncoders();
    std::vector<std::pair<std::int32_t, std::int32_t>> encoderRanges();
    std::vector<std::pair<double, double>> degreeRanges();
    std::vector<ZVK::JointParameters> jointParameters();
    std::vector<double> encodersToDegrees(const std::vector<std::int32_t>& encoders);
    std::vector<std::int32_t> degreesToEncoders(const std::vector<double>& degrees);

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
    std::vector<std::int32_t> inverse(const std::array<double, 6>& pose,
                                      std::optional<std::vector<std::int32_t>> near);
    void moveTo(const std::array<double, 6>& pose, bool wait, std::int32_t timeoutMs);
    void moveGripper(bool open, bool wait, std::int32_t tolerance, std::int32_t timeoutMs);

    std::vector<std::int16_t> readSensors(int controller);

    std::vector<std::int16_t> velocityLimits();
    std::vector<std::uint8_t> accelerationLimits();
    void setVelocityLimit(std::optional<int> motor, std::int16_t velocity);
    void setAccelerationLimit(std::optional<int> motor, std::uint8_t acceleration);

    void hold();
    void motorsOff();

    // For the bench: count fresh reads of one motor's position, GIL
    // released; the seconds they took.
    double timeEncoderReads(int motor, int count);

private:
    NativeRemote() = default;
    template <class Body>
    auto run(Body&& body);
    void shutDown();

    std::unique_ptr<client::RemoteArm> arm_;  // null once closed
    std::atomic<bool> closing_{false};
    std::mutex callsMutex_;
    std::condition_variable callsLeft_;
    int calls_ = 0;
};

// jorvane._native.NativeRemote, or, in a build without Cyclone DDS, a class
// whose connect() says so.
void registerNativeRemote(pybind11::module_& module);

}  // namespace jorvane::python
