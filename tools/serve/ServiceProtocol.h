#pragma once

// What jorvane-serve and its clients agree on: the service's own topics and
// their QoS, the operations a request names, the answers, how an error
// crosses the wire, the arm's description, and the DDS domain's
// configuration (loopback only unless asked otherwise).

#include <dds/dds.h>

#include <chrono>
#include <cstdint>
#include <exception>
#include <optional>
#include <string>
#include <vector>

#include "RosTopics.h"
#include "jorvane/arm/ArmGeometry.h"
#include "jorvane/arm/ArmState.h"
#include "jorvane/arm/CArmControl.h"

namespace jorvane::service {

// DDS topic names: "jorvane/<namespace>/<topic>". Without ROS 2's "rt/"
// prefix, so that ROS 2 does not list types it cannot read.
inline constexpr const char* kStateTopic = "state";
inline constexpr const char* kRequestTopic = "requests";
inline constexpr const char* kDescriptionTopic = "description";
inline constexpr const char* kLineTopic = "line";
std::string serviceTopicName(const std::string& nameSpace, const std::string& topic);
// Each client's answers come on a topic of its own: nobody else reads them.
std::string replyTopicName(const std::string& nameSpace, const std::string& client);

// A client that stops asserting its liveliness for this long has gone: what
// it started is held.
inline constexpr dds_duration_t kClientLease = DDS_MSECS(500);

serve::QosPtr stateQos();
// Requests: reliable, every one kept; the writer with kClientLease.
serve::QosPtr requestQos(bool writer);
// Answers and the description are kept for a reader that matches late.
serve::QosPtr replyQos();
serve::QosPtr descriptionQos();
serve::QosPtr lineQos();

// The operations of a request.
namespace op {
inline constexpr const char* kMove = "move";        // motors, counts and the move options
inline constexpr const char* kMoveTo = "move_to";   // values: the pose
inline constexpr const char* kGripper = "gripper";  // flag: open
inline constexpr const char* kCancel = "cancel";    // motion: one of the client's, 0 all
inline constexpr const char* kHold = "hold";        // every motor
inline constexpr const char* kMotorsOff = "motors_off";
inline constexpr const char* kCalibrate = "calibrate";        // time limit
inline constexpr const char* kSynchronised = "synchronised";  // counts, number velocity,
                                                              // number2 acceleration
inline constexpr const char* kSpeedLimit = "speed_limit";     // number motor (-1 all), number2
inline constexpr const char* kAccelerationLimit = "acceleration_limit";
inline constexpr const char* kLimits = "limits";    // values: speeds, then accelerations
inline constexpr const char* kSensors = "sensors";  // number: the controller
inline constexpr const char* kWatch = "watch";      // flag: sensors polled; number2: line trace
}  // namespace op

// True for the operations that change the arm: a read-only service refuses
// them all, cancel and hold included.
bool changesTheArm(const std::string& operation);

// The results of a reply.
namespace result {
inline constexpr const char* kDone = "done";          // carried out; values as asked
inline constexpr const char* kAccepted = "accepted";  // a motion started: motion names it
inline constexpr const char* kEnded = "ended";        // the motion ended: outcome says how
inline constexpr const char* kProgress = "progress";  // a calibration step: motor, step
inline constexpr const char* kFailed = "failed";      // kind, error_number, message
}  // namespace result

// An error as it crosses the wire: the library's class by kind, its number
// and message.
struct WireError {
    std::string kind;
    std::int32_t number = 0;
    std::string message;
};

// Kinds of the service's own refusals.
inline constexpr const char* kKindReadOnly = "read_only";
inline constexpr const char* kKindUnknownOperation = "unknown_operation";

// The current exception (call inside a catch block) as a WireError.
WireError currentWireError();
// Throws the library's class for the kind (MotorTimeoutException,
// ZVK::NoSolutionException, std::invalid_argument, ...), with the service's
// message where the class takes one.
[[noreturn]] void throwWireError(const WireError& error);

// The inverse of outcomeName(). @throw std::invalid_argument
MotionOutcome outcomeNamed(const std::string& name);

// A time limit as a request carries it: milliseconds, 0 for none.
std::int32_t millisecondsOf(const std::optional<std::chrono::milliseconds>& limit);
std::optional<std::chrono::milliseconds> timeLimitOf(std::int32_t milliseconds);

// Calibration's steps by name, as Python hears them too: "searching_stop",
// "moving_to_start", "done", "skipped".
const char* calibrationStepName(CArmControl::CalibrationStep step);
// @throw std::invalid_argument for another name
CArmControl::CalibrationStep calibrationStepNamed(const std::string& name);

// The refusal of a service that takes no commands (-80), and the failure of
// a service that cannot be reached (-81). Library errors, so that Python and
// the tool report them as theirs.
class ServiceRefusedException : public Exception {
public:
    explicit ServiceRefusedException(const std::string& message) : Exception(message, -80) {}
};
class ServiceLostException : public LineFailureException {
public:
    explicit ServiceLostException(const std::string& message)
        : LineFailureException(message, -81) {}
};

// What the service says of itself, once, for every client.
struct MotorCalibrationInfo {
    bool enable = false;
    int order = 0;
    std::int32_t positionAfter = 0;
};
struct SensorControllerInfo {
    int id = 0;
    int readings = 0;
    int bits = 0;  // resolution; 12 reads with 0xC5
};
struct ServiceDescription {
    std::string name;        // the namespace
    std::string line;        // where the service opened the arm's line
    std::string configFile;  // the configuration it read, as the service names it
    std::string configText;  // that file's text, for a client's own checks
    bool acceptsCommands = false;
    ArmGeometry geometry;
    std::vector<MotorCalibrationInfo> calibration;  // one a motor
    std::vector<SensorControllerInfo> sensors;
    std::int64_t pollPeriodUs = 0;
};
std::string descriptionJson(const ServiceDescription& description);
// @throw std::runtime_error for a text that is no description
ServiceDescription descriptionFromJson(const std::string& json);

// Joins the DDS domain in this process with a configuration that keeps
// every participant on the loopback interface (no multicast, unicast
// discovery on 127.0.0.1), unless network is true: then CYCLONEDDS_URI, or
// Cyclone DDS's own defaults, decide. Call before the first participant of
// that domain; later calls for the same domain change nothing.
// @throw serve::DdsException
void joinDomain(int domain, bool network);
// The loopback configuration, as joinDomain() gives it.
std::string loopbackConfig();

}  // namespace jorvane::service
