#pragma once

#include <dds/dds.h>

#include <chrono>
#include <string>
#include <variant>
#include <vector>

#include "ArmState.h"
#include "Orientation.h"
#include "RosTopics.h"
#include "jorvane/description/RobotDescription.h"

namespace jorvane::serve {

// A Cartesian target as the message carries it: metres and a quaternion.
struct PoseMessage {
    std::string id;
    double x = 0.0;
    double y = 0.0;
    double z = 0.0;
    Quaternion orientation;
};

struct StopRequest {
    std::string id;
};

using IncomingCommand =
    std::variant<JointTarget, PoseMessage, GripperCommand, StopRequest, CalibrateCommand>;

// The node's DDS side: one participant, the published topics and, with
// commands accepted, the five command topics, all with ROS 2's names, types
// and QoS; and the node itself in ROS 2's graph, as ROS 2 node kNodeName in
// the namespace, listing its readers and writers. Thread-safe: one thread
// may publish while another waits for commands.
class RosNode {
public:
    // gidSize: kGidSize, or kHumbleGidSize for ROS 2 up to Humble.
    // @throw DdsException; std::invalid_argument for another gidSize
    RosNode(int domain, const std::string& nameSpace, bool acceptCommands,
            std::size_t gidSize = kGidSize);

    void publishJointState(const ArmSnapshot& state, const std::vector<std::string>& names);
    // Positions in the configuration's units times metresPerUnit.
    void publishToolPose(const ArmSnapshot& state, double metresPerUnit,
                         const std::string& frameId);
    void publishStatus(const std::string& text);
    // Link frames on /tf, stamped as the joint state they belong to.
    void publishTransforms(std::chrono::system_clock::time_point stamp,
                           const std::vector<jorvane::LinkTransform>& transforms);
    // Once: the URDF and the fixed frames, kept for readers that come later.
    void publishDescription(const std::string& urdf,
                            const std::vector<jorvane::LinkTransform>& fixedFrames);

    // Commands that came within limit (possibly none); a read-only node only waits.
    std::vector<IncomingCommand> waitForCommands(std::chrono::milliseconds limit);
    // Ends a waitForCommands in progress.
    void wake();

    const std::string& nameSpace() const { return nameSpace_; }
    // For the service's own topics, on the same participant.
    dds_entity_t participant() const { return participant_.get(); }

private:
    dds_entity_t writer(const dds_topic_descriptor_t& type, const char* topic);
    dds_entity_t reader(const dds_topic_descriptor_t& type, const char* topic);
    dds_entity_t writerOn(const dds_topic_descriptor_t& type, const std::string& topic,
                          const dds_qos_t* qos);
    void takeFrom(dds_entity_t reader, std::vector<IncomingCommand>& into);
    void writeTransforms(dds_entity_t writer, std::chrono::system_clock::time_point stamp,
                         const std::vector<jorvane::LinkTransform>& transforms, const char* what);
    template <typename Message, std::size_t GidSize>
    void publishGraph(const dds_topic_descriptor_t& type);

    std::string nameSpace_;
    Participant participant_;
    dds_entity_t jointStates_ = 0;
    dds_entity_t toolPose_ = 0;
    dds_entity_t status_ = 0;
    dds_entity_t robotDescription_ = 0;
    dds_entity_t tf_ = 0;
    dds_entity_t tfStatic_ = 0;
    dds_entity_t graph_ = 0;
    std::vector<dds_entity_t> writers_;  // the node's, for the graph
    std::vector<dds_entity_t> commandReaders_;
    dds_entity_t jointTarget_ = 0;
    dds_entity_t poseTarget_ = 0;
    dds_entity_t gripper_ = 0;
    dds_entity_t stop_ = 0;
    dds_entity_t calibrate_ = 0;
    dds_entity_t waitset_ = 0;
    dds_entity_t wakeUp_ = 0;
};

}  // namespace jorvane::serve
