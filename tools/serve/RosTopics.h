#pragma once

#include <dds/dds.h>

#include <memory>
#include <stdexcept>
#include <string>

namespace jorvane::serve {

// ROS 2 topic names under the node's namespace, and the DDS topic names that
// ROS 2's DDS layers give them: "/arm1/joint_states" is "rt/arm1/joint_states".
inline constexpr const char* kJointStatesTopic = "joint_states";
inline constexpr const char* kToolPoseTopic = "tool_pose";
inline constexpr const char* kStatusTopic = "status";
inline constexpr const char* kJointTargetTopic = "joint_target";
inline constexpr const char* kPoseTargetTopic = "pose_target";
inline constexpr const char* kGripperTopic = "gripper_closed";
inline constexpr const char* kStopTopic = "stop";
inline constexpr const char* kCalibrateTopic = "calibrate";

inline std::string ddsTopicName(const std::string& nameSpace, const char* topic) {
    return "rt/" + nameSpace + "/" + topic;
}

// A writer lets its readers see it gone within this lease when its process dies.
inline constexpr dds_duration_t kLivelinessLease = DDS_SECS(1);

// Failures of the DDS library.
class DdsException : public std::runtime_error {
public:
    DdsException(const std::string& what, dds_return_t code)
        : std::runtime_error(what + ": " + dds_strretcode(code)) {}
};

// Negative return codes become DdsException.
inline dds_entity_t checked(dds_entity_t entity, const std::string& what) {
    if (entity < 0) {
        throw DdsException(what, entity);
    }
    return entity;
}

struct QosDeleter {
    void operator()(dds_qos_t* qos) const { dds_delete_qos(qos); }
};
using QosPtr = std::unique_ptr<dds_qos_t, QosDeleter>;

// ROS 2's default QoS for topics: reliable, keep last 10, volatile; writers
// add automatic liveliness with kLivelinessLease (readers with ROS 2's
// infinite lease still match).
inline QosPtr rosDefaultQos(bool writer) {
    QosPtr qos(dds_create_qos());
    dds_qset_reliability(qos.get(), DDS_RELIABILITY_RELIABLE, DDS_MSECS(100));
    dds_qset_history(qos.get(), DDS_HISTORY_KEEP_LAST, 10);
    dds_qset_durability(qos.get(), DDS_DURABILITY_VOLATILE);
    if (writer) {
        dds_qset_liveliness(qos.get(), DDS_LIVELINESS_AUTOMATIC, kLivelinessLease);
    }
    return qos;
}

// Owns a participant; deleting it deletes every entity made under it.
class Participant {
public:
    explicit Participant(int domain)
        : entity_(
              checked(dds_create_participant(static_cast<dds_domainid_t>(domain), nullptr, nullptr),
                      "cannot join DDS domain " + std::to_string(domain))) {}
    ~Participant() { dds_delete(entity_); }
    Participant(const Participant&) = delete;
    Participant& operator=(const Participant&) = delete;
    dds_entity_t get() const { return entity_; }

private:
    dds_entity_t entity_;
};

}  // namespace jorvane::serve
