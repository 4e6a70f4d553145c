#pragma once

#include <dds/dds.h>

#include <array>
#include <cstdint>
#include <cstring>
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

inline constexpr const char* kRobotDescriptionTopic = "robot_description";
// tf is one tree for the whole domain: "/tf", not under the namespace.
inline constexpr const char* kTfTopic = "tf";
inline constexpr const char* kTfStaticTopic = "tf_static";

inline std::string ddsTopicName(const std::string& nameSpace, const char* topic) {
    return "rt/" + nameSpace + "/" + topic;
}
inline std::string ddsGlobalTopicName(const char* topic) { return std::string("rt/") + topic; }

// ROS 2's graph: a participant whose user data names its enclave counts as
// ROS 2's, and it lists its nodes on this DDS topic (no "rt/": ROS 2 keeps it
// out of the topic list).
inline constexpr const char* kGraphTopic = "ros_discovery_info";
inline constexpr const char* kEnclaveUserData = "enclave=/;";
inline constexpr const char* kNodeName = "jorvane_serve";
// The bytes of a GID: the entity's GUID, zero-padded up to Humble's 24.
inline constexpr std::size_t kGidSize = 16;
inline constexpr std::size_t kHumbleGidSize = 24;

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

// Reliable, keep last depth; writers add automatic liveliness with
// kLivelinessLease (readers with ROS 2's infinite lease still match).
inline QosPtr rosQos(bool writer, std::int32_t depth, dds_durability_kind_t durability) {
    QosPtr qos(dds_create_qos());
    dds_qset_reliability(qos.get(), DDS_RELIABILITY_RELIABLE, DDS_MSECS(100));
    dds_qset_history(qos.get(), DDS_HISTORY_KEEP_LAST, depth);
    dds_qset_durability(qos.get(), durability);
    if (writer) {
        dds_qset_liveliness(qos.get(), DDS_LIVELINESS_AUTOMATIC, kLivelinessLease);
    }
    return qos;
}

// ROS 2's default QoS for topics: reliable, keep last 10, volatile.
inline QosPtr rosDefaultQos(bool writer) { return rosQos(writer, 10, DDS_DURABILITY_VOLATILE); }

// What a late reader still gets, as robot_state_publisher, tf2's static
// broadcaster and ROS 2's graph publish it: keep last 1, transient local.
inline QosPtr rosLatchedQos(bool writer) {
    return rosQos(writer, 1, DDS_DURABILITY_TRANSIENT_LOCAL);
}

// tf2's broadcaster on /tf: keep last 100, volatile.
inline QosPtr rosTfQos(bool writer) { return rosQos(writer, 100, DDS_DURABILITY_VOLATILE); }

// The GID ROS 2 gives an entity: its GUID as DDS keeps it, zero-padded.
template <std::size_t N>
std::array<std::uint8_t, N> gidOf(dds_entity_t entity) {
    static_assert(N >= sizeof(dds_guid_t), "a GID holds a GUID");
    dds_guid_t guid;
    checked(dds_get_guid(entity, &guid), "GUID");
    std::array<std::uint8_t, N> gid{};
    std::memcpy(gid.data(), guid.v, sizeof guid.v);
    return gid;
}

// Owns a participant; deleting it deletes every entity made under it.
class Participant {
public:
    explicit Participant(int domain, const dds_qos_t* qos = nullptr)
        : entity_(checked(dds_create_participant(static_cast<dds_domainid_t>(domain), qos, nullptr),
                          "cannot join DDS domain " + std::to_string(domain))) {}
    ~Participant() { dds_delete(entity_); }
    Participant(const Participant&) = delete;
    Participant& operator=(const Participant&) = delete;
    dds_entity_t get() const { return entity_; }

private:
    dds_entity_t entity_;
};

}  // namespace jorvane::serve
