#pragma once

// An arm that jorvane-serve holds, used through the service from another
// program: the same calls as jorvane::Arm (reads, moves as handles,
// calibration, the stop policy), carried out by the service's session.

#include <chrono>
#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "ServiceProtocol.h"
#include "jorvane/arm/Arm.h"

namespace jorvane::client {

using service::ServiceDescription;
using service::ServiceLostException;
using service::ServiceRefusedException;

struct ConnectOptions {
    std::string node;  // the service's name, jorvane-serve's --name
    int domain = 0;
    // As jorvane-serve's --network: CYCLONEDDS_URI or Cyclone DDS's defaults
    // instead of the loopback interface alone.
    bool network = false;
    // Who this client is, in the service's status ("moving_by"); empty: the
    // program's name and process id.
    std::string clientName;
    // How long to look for the service.
    std::chrono::milliseconds timeout{5000};
};

struct RemoteCore;

// A motion the service started for this client. As jorvane::Motion: copies
// share it; dropping the handle leaves it running; cancel() holds its motors.
// Waits end with ServiceLostException when the service goes.
class RemoteMotion {
public:
    RemoteMotion() = default;  // no motion: done, kArrived

    bool done() const;
    bool wait(std::chrono::milliseconds timeout) const;
    // Asks the service to hold the motion's motors, and waits until it has.
    // @throw ServiceLostException, ServiceRefusedException
    void cancel() const;

    MotionOutcome outcome() const;
    std::string reason() const;
    bool succeeded() const;
    // The library's exception for a failed outcome, as Motion::throwIfFailed.
    void throwIfFailed() const;

    const std::vector<int>& motors() const;
    const std::vector<std::int32_t>& targets() const;

    struct Record;

private:
    friend class RemoteArm;
    explicit RemoteMotion(std::shared_ptr<Record> record) : record_(std::move(record)) {}
    std::shared_ptr<Record> record_;
};

// One client of one service. Thread-safe, as jorvane::Arm is. Reads come
// from the service's states: a read waits for the first state the service
// polled after the call. What differs from a session of one's own: a
// cancelled wait (a Ctrl-C) holds the motors of this client's motion, not
// every motor, since other clients' motions must go on; and closing holds
// this client's running motions only.
class RemoteArm {
public:
    // Finds the service and reads its description.
    // @throw ServiceLostException when no service answers within the
    //        timeout; serve::DdsException
    static std::unique_ptr<RemoteArm> connect(const ConnectOptions& options);
    // Holds this client's motions that still run, then leaves.
    ~RemoteArm();
    RemoteArm(const RemoteArm&) = delete;
    RemoteArm& operator=(const RemoteArm&) = delete;

    const ServiceDescription& description() const;
    const ArmGeometry& geometry() const;
    // "service 'arm1' in DDS domain 0 (arm on COM3 ...)"
    std::string describe() const;
    // False once the service has gone.
    bool serviceAlive() const;

    // --- State ---------------------------------------------------------------

    // The latest state the service published; sequence 0 before any.
    ArmState snapshot() const;
    // A state newer than afterSequence, at most timeout; none otherwise.
    std::optional<ArmState> waitForState(std::uint64_t afterSequence,
                                         std::chrono::milliseconds timeout) const;
    // The first state whose positions came in after the call began. @throw
    // the line's error when the service's line has failed,
    // ServiceLostException when none comes within 2 s
    ArmState freshState();
    // Who moves the arm, as the latest state says.
    std::string movingBy() const;
    // Asks the service to poll the sensors too (the monitor's table).
    void watchSensors(bool on);
    // Every frame and answer on the service's line, on a DDS thread: seconds
    // since the service opened the line, sent (else received), bytes,
    // complete. An empty sink ends it.
    using LineSink = std::function<void(double, bool, const std::vector<std::uint8_t>&, bool)>;
    void traceLine(LineSink sink);

    // --- Reads -----------------------------------------------------------------

    std::vector<std::int32_t> readEncoders();
    // @throw std::out_of_range
    std::int32_t readEncoder(int motor);
    std::vector<double> readJoints();
    // @throw ZVK::NoKinematicsModelException
    Pose readPose();
    // One read by the service, now. @throw std::out_of_range, the line's errors
    std::vector<std::int16_t> readSensors(int controller);

    // --- Moves (checked whole by the service before its first frame) -------------

    // @throw as Arm::moveMotors; ServiceRefusedException from a read-only service
    RemoteMotion moveMotors(const std::vector<int>& motors, const std::vector<std::int32_t>& counts,
                            const MoveOptions& options = {});
    RemoteMotion moveEncoder(int motor, std::int32_t counts, const MoveOptions& options = {});
    RemoteMotion moveEncoders(const std::vector<std::int32_t>& counts,
                              const MoveOptions& options = {});
    RemoteMotion moveJoint(int motor, double radians, const MoveOptions& options = {});
    RemoteMotion moveJoints(const std::vector<double>& radians, const MoveOptions& options = {});
    RemoteMotion moveTo(const Pose& pose, const MoveOptions& options = {});
    RemoteMotion moveGripper(bool open, const MoveOptions& options = {});
    // Computed here, from the service's geometry and its latest positions.
    std::vector<std::int32_t> inverse(const Pose& pose,
                                      const std::optional<std::vector<std::int32_t>>& near = {});

    // Every motor, every client's motions included.
    void hold();
    void motorsOff();
    // The progress callback runs on the calling thread.
    void calibrate(const CalibrateOptions& options = {});
    void moveSynchronised(const std::vector<std::int32_t>& counts, std::int16_t velocity,
                          std::uint8_t acceleration, const MoveOptions& options = {});
    void setSpeedLimit(std::optional<int> motor, std::int16_t speed);
    void setAccelerationLimit(std::optional<int> motor, std::uint8_t acceleration);
    std::vector<std::int16_t> speedLimits();
    std::vector<std::uint8_t> accelerationLimits();

private:
    explicit RemoteArm(std::shared_ptr<RemoteCore> core) : core_(std::move(core)) {}
    RemoteMotion startMotion(const char* operation, const std::vector<int>& motors,
                             const std::vector<std::int32_t>& counts,
                             const std::vector<double>& values, bool flag,
                             const MoveOptions& options);

    std::shared_ptr<RemoteCore> core_;
};

}  // namespace jorvane::client
