/*
 * Carries the arm's state out to ROS 2 topics and brings commands back in, using DDS directly. The
 * constructor makes the writers, then the waitset, then the command readers if commands are
 * accepted, and last announces them in one graph sample. Publishing fills a message that borrows
 * strings and arrays for the length of one dds_write. Commands come the other way:
 * waitForCommands() sleeps on the waitset, and takeFrom() copies the samples into plain command
 * objects for the caller.
 */
#include "RosNode.h"

#include <cstdio>
#include <cstring>
#include <ctime>
#include <stdexcept>
#include <type_traits>

#include "RosMessages.h"

namespace jorvane::serve {

namespace {

// A limit for each reader and call, not a loss: with 20 samples waiting, one call takes 16, and
// the 4 left keep the read condition triggered, so the next wait returns at once.
constexpr std::uint32_t kTakeAtOnce = 16;

// Whole seconds are cut off first and the rest is given in nanoseconds: 12.5 s after the epoch
// becomes sec 12, nanosec 500000000.
builtin_interfaces_msg_dds__Time_ rosTime(std::chrono::system_clock::time_point when) {
    const auto since = when.time_since_epoch();
    const auto seconds = std::chrono::duration_cast<std::chrono::seconds>(since);
    builtin_interfaces_msg_dds__Time_ time{};
    time.sec = static_cast<std::int32_t>(seconds.count());
    time.nanosec = static_cast<std::uint32_t>(
        std::chrono::duration_cast<std::chrono::nanoseconds>(since - seconds).count());
    return time;
}

// The answers name a command by its header's stamp.
std::string commandId(const builtin_interfaces_msg_dds__Time_& stamp) {
    // The nanoseconds are padded to nine digits so that the text reads as a decimal fraction: sec
    // 5 and nanosec 42 give "5.000000042". The longest result, 22 characters, fits with its
    // terminator.
    char text[32];
    std::snprintf(text, sizeof text, "%d.%09u", static_cast<int>(stamp.sec),
                  static_cast<unsigned>(stamp.nanosec));
    return text;
}

// Lends the vector's storage to a DDS sequence without copying. The vector must stay alive and
// unchanged until the message is written; _release is false because the sequence doesn't own the
// buffer.
template <typename T>
T sequence(const std::vector<double>& values) {
    T s{};
    s._maximum = static_cast<std::uint32_t>(values.size());
    s._length = s._maximum;
    s._buffer = const_cast<double*>(values.data());
    s._release = false;
    return s;
}

// Copies everything out of the sample, which is only on loan from DDS. A null name becomes an
// empty string rather than being skipped, so later names keep their index beside the positions.
// The two counts are not compared here.
JointTarget jointTargetFrom(const sensor_msgs_msg_dds__JointState_& message) {
    JointTarget target;
    target.id = commandId(message.header.stamp);
    for (std::uint32_t i = 0; i < message.name._length; ++i) {
        target.names.emplace_back(message.name._buffer[i] ? message.name._buffer[i] : "");
    }
    target.positions.assign(message.position._buffer,
                            message.position._buffer + message.position._length);
    return target;
}

// A graph type compiled under a name of its own, published as ROS 2's. The
// type information is left out: it would carry the other name, and readers
// match on the name alone without it.
dds_topic_descriptor_t renamed(const dds_topic_descriptor_t& type, const char* name) {
    return {type.m_size,  type.m_align, type.m_flagset & ~DDS_TOPIC_XTYPES_METADATA,
            type.m_nkeys, name,         type.m_keys,
            type.m_nops,  type.m_ops,   type.m_meta,
            {nullptr, 0}, {nullptr, 0}, 0};
}

const dds_topic_descriptor_t& humbleGraphType() {
    // Built once and kept for the life of the process, so the returned reference stays valid. The
    // name is borrowed from the other generated descriptor, which is static as well.
    static const dds_topic_descriptor_t type =
        renamed(jorvane_humble_rmw_dds_common_msg_dds__ParticipantEntitiesInfo__desc,
                rmw_dds_common_msg_dds__ParticipantEntitiesInfo__desc.m_typename);
    return type;
}

// The quaternion is passed on as it came, in the order x, y, z, w and without normalising.
PoseMessage poseFrom(const geometry_msgs_msg_dds__PoseStamped_& message) {
    PoseMessage pose;
    pose.id = commandId(message.header.stamp);
    pose.x = message.pose.position.x;
    pose.y = message.pose.position.y;
    pose.z = message.pose.position.z;
    const auto& q = message.pose.orientation;
    pose.orientation = {q.x, q.y, q.z, q.w};
    return pose;
}

}  // namespace

namespace {

// User data belongs to the participant's QoS, so it has to be set before the participant is
// created, hence a helper for the initialiser list. The length leaves out the terminating zero.
QosPtr enclaveQos() {
    QosPtr qos(dds_create_qos());
    dds_qset_userdata(qos.get(), kEnclaveUserData, std::strlen(kEnclaveUserData));
    return qos;
}

}  // namespace

RosNode::RosNode(int domain, const std::string& nameSpace, bool acceptCommands, std::size_t gidSize)
    : nameSpace_(nameSpace), participant_(domain, enclaveQos().get()) {
    if (gidSize != kGidSize && gidSize != kHumbleGidSize) {
        throw std::invalid_argument("a GID holds 16 or 24 bytes, not " + std::to_string(gidSize));
    }
    jointStates_ = writer(sensor_msgs_msg_dds__JointState__desc, kJointStatesTopic);
    toolPose_ = writer(geometry_msgs_msg_dds__PoseStamped__desc, kToolPoseTopic);
    status_ = writer(std_msgs_msg_dds__String__desc, kStatusTopic);
    robotDescription_ =
        writerOn(std_msgs_msg_dds__String__desc, ddsTopicName(nameSpace_, kRobotDescriptionTopic),
                 rosLatchedQos(true).get());
    tf_ = writerOn(tf2_msgs_msg_dds__TFMessage__desc, ddsGlobalTopicName(kTfTopic),
                   rosTfQos(true).get());
    tfStatic_ = writerOn(tf2_msgs_msg_dds__TFMessage__desc, ddsGlobalTopicName(kTfStaticTopic),
                         rosLatchedQos(true).get());

    // The waitset must exist before the first reader() call, which attaches its read condition to
    // it.
    waitset_ = checked(dds_create_waitset(participant_.get()), "waitset");
    wakeUp_ = checked(dds_create_guardcondition(participant_.get()), "guard condition");
    checked(dds_waitset_attach(waitset_, wakeUp_, wakeUp_), "waitset attach");
    // Without commands commandReaders_ stays empty: waitForCommands() then ends only by wake() or
    // its time limit, and the graph sample lists no readers.
    if (acceptCommands) {
        jointTarget_ = reader(sensor_msgs_msg_dds__JointState__desc, kJointTargetTopic);
        poseTarget_ = reader(geometry_msgs_msg_dds__PoseStamped__desc, kPoseTargetTopic);
        gripper_ = reader(std_msgs_msg_dds__Bool__desc, kGripperTopic);
        stop_ = reader(std_msgs_msg_dds__Empty__desc, kStopTopic);
        calibrate_ = reader(std_msgs_msg_dds__Empty__desc, kCalibrateTopic);
    }
    // Last, when every reader and writer of the node exists: the node never
    // changes them, so one sample, kept for late joiners, says it all.
    if (gidSize == kGidSize) {
        // The GID is a fixed array inside the generated types, so its size must be known when
        // compiling; the run-time choice picks one of two instantiations.
        publishGraph<rmw_dds_common_msg_dds__ParticipantEntitiesInfo_, kGidSize>(
            rmw_dds_common_msg_dds__ParticipantEntitiesInfo__desc);
    } else {
        publishGraph<jorvane_humble_rmw_dds_common_msg_dds__ParticipantEntitiesInfo_,
                     kHumbleGidSize>(humbleGraphType());
    }
}

dds_entity_t RosNode::writer(const dds_topic_descriptor_t& type, const char* topic) {
    return writerOn(type, ddsTopicName(nameSpace_, topic), rosDefaultQos(true).get());
}

// Each writer made here is also noted in writers_, from which publishGraph() takes the GIDs to
// announce. A writer added after that call would be missing from the graph.
dds_entity_t RosNode::writerOn(const dds_topic_descriptor_t& type, const std::string& topic,
                               const dds_qos_t* qos) {
    const dds_entity_t t =
        checked(dds_create_topic(participant_.get(), &type, topic.c_str(), nullptr, nullptr),
                topic);
    const dds_entity_t w = checked(dds_create_writer(participant_.get(), t, qos, nullptr), topic);
    writers_.push_back(w);
    return w;
}

template <typename Message, std::size_t GidSize>
void RosNode::publishGraph(const dds_topic_descriptor_t& type) {
    // The IDL's node and GID types, as the message holds them.
    using Node = std::remove_reference_t<decltype(*Message{}.node_entities_info_seq._buffer)>;
    using Gid = std::remove_reference_t<decltype(*Node{}.reader_gid_seq._buffer)>;
    // The memcpy below copies GidSize bytes into this array, so a type paired with the wrong size
    // must fail to compile rather than overrun or leave bytes unset.
    static_assert(sizeof(Gid{}.data) == GidSize, "the IDL's GID has the layout's size");
    const auto gidOfEntity = [](dds_entity_t entity) {
        Gid gid{};
        std::memcpy(gid.data, gidOf<GidSize>(entity).data(), GidSize);
        return gid;
    };
    std::vector<Gid> readers;
    for (dds_entity_t r : commandReaders_) {
        readers.push_back(gidOfEntity(r));
    }
    std::vector<Gid> writers;
    for (dds_entity_t w : writers_) {
        writers.push_back(gidOfEntity(w));
    }
    // Kept in a named string because the message holds only a pointer to its text until the write.
    // A namespace "left" becomes "/left", an empty one "/".
    const std::string nodeNamespace = "/" + nameSpace_;

    Node node{};
    node.node_namespace = const_cast<char*>(nodeNamespace.c_str());
    node.node_name = const_cast<char*>(kNodeName);
    node.reader_gid_seq._length = node.reader_gid_seq._maximum =
        static_cast<std::uint32_t>(readers.size());
    node.reader_gid_seq._buffer = readers.data();
    node.writer_gid_seq._length = node.writer_gid_seq._maximum =
        static_cast<std::uint32_t>(writers.size());
    node.writer_gid_seq._buffer = writers.data();

    Message message{};
    message.gid = gidOfEntity(participant_.get());
    message.node_entities_info_seq._length = message.node_entities_info_seq._maximum = 1;
    message.node_entities_info_seq._buffer = &node;

    const dds_entity_t topic =
        checked(dds_create_topic(participant_.get(), &type, kGraphTopic, nullptr, nullptr),
                kGraphTopic);
    // Created directly instead of through writerOn(), so the graph's own writer doesn't enter
    // writers_.
    graph_ =
        checked(dds_create_writer(participant_.get(), topic, rosLatchedQos(true).get(), nullptr),
                kGraphTopic);
    checked(dds_write(graph_, &message), "graph information");
}

dds_entity_t RosNode::reader(const dds_topic_descriptor_t& type, const char* topic) {
    const std::string name = ddsTopicName(nameSpace_, topic);
    const dds_entity_t t =
        checked(dds_create_topic(participant_.get(), &type, name.c_str(), nullptr, nullptr), name);
    const dds_entity_t r =
        checked(dds_create_reader(participant_.get(), t, rosDefaultQos(false).get(), nullptr),
                name);
    // DDS_ANY_STATE triggers for as long as the reader holds a sample, whether read before or not,
    // so samples left behind by a full take wake the next wait too.
    const dds_entity_t condition =
        checked(dds_create_readcondition(r, DDS_ANY_STATE), name + " read condition");
    checked(dds_waitset_attach(waitset_, condition, r), name + " waitset attach");
    commandReaders_.push_back(r);
    return r;
}

void RosNode::publishJointState(const ArmSnapshot& state, const std::vector<std::string>& names) {
    // The message needs an array of char pointers, which the strings can't provide themselves.
    // Both this array and the names must outlive the write.
    std::vector<char*> nameTexts;
    for (const std::string& name : names) {
        nameTexts.push_back(const_cast<char*>(name.c_str()));
    }
    sensor_msgs_msg_dds__JointState_ message{};
    message.header.stamp = rosTime(state.stamp);
    message.header.frame_id = const_cast<char*>("");
    message.name._maximum = static_cast<std::uint32_t>(nameTexts.size());
    message.name._length = message.name._maximum;
    message.name._buffer = nameTexts.data();
    message.name._release = false;
    message.position = sequence<decltype(message.position)>(state.positions);
    message.velocity = sequence<decltype(message.velocity)>(state.velocities);
    checked(dds_write(jointStates_, &message), "joint states");
}

void RosNode::publishToolPose(const ArmSnapshot& state, double metresPerUnit,
                              const std::string& frameId) {
    geometry_msgs_msg_dds__PoseStamped_ message{};
    message.header.stamp = rosTime(state.stamp);
    message.header.frame_id = const_cast<char*>(frameId.c_str());
    // Only the position is scaled: with metresPerUnit 0.001, 250 units become 0.25 m. The angles
    // in pose[3] to pose[5] are phi, theta and psi in radians and go through the quaternion
    // unscaled.
    message.pose.position.x = state.pose[0] * metresPerUnit;
    message.pose.position.y = state.pose[1] * metresPerUnit;
    message.pose.position.z = state.pose[2] * metresPerUnit;
    const Quaternion q = quaternionFromEuler({state.pose[3], state.pose[4], state.pose[5]});
    message.pose.orientation = {q.x, q.y, q.z, q.w};
    checked(dds_write(toolPose_, &message), "tool pose");
}

void RosNode::publishStatus(const std::string& text) {
    std_msgs_msg_dds__String_ message{};
    message.data = const_cast<char*>(text.c_str());
    checked(dds_write(status_, &message), "status");
}

void RosNode::publishTransforms(std::chrono::system_clock::time_point stamp,
                                const std::vector<jorvane::LinkTransform>& transforms) {
    writeTransforms(tf_, stamp, transforms, "tf");
}

void RosNode::publishDescription(const std::string& urdf,
                                 const std::vector<jorvane::LinkTransform>& fixedFrames) {
    std_msgs_msg_dds__String_ message{};
    message.data = const_cast<char*>(urdf.c_str());
    checked(dds_write(robotDescription_, &message), "robot description");
    // The fixed frames belong to no arm snapshot, so they are stamped with the present time.
    writeTransforms(tfStatic_, std::chrono::system_clock::now(), fixedFrames, "tf_static");
}

// Sends all transforms in one message under a single stamp. The frame names are borrowed from the
// transforms argument, and an empty list still sends a message, with no entries.
void RosNode::writeTransforms(dds_entity_t writer, std::chrono::system_clock::time_point stamp,
                              const std::vector<jorvane::LinkTransform>& transforms,
                              const char* what) {
    const builtin_interfaces_msg_dds__Time_ time = rosTime(stamp);
    std::vector<geometry_msgs_msg_dds__TransformStamped_> stamped;
    stamped.reserve(transforms.size());
    for (const jorvane::LinkTransform& t : transforms) {
        geometry_msgs_msg_dds__TransformStamped_ s{};
        s.header.stamp = time;
        s.header.frame_id = const_cast<char*>(t.parent.c_str());
        s.child_frame_id = const_cast<char*>(t.child.c_str());
        const auto& p = t.transform.translation;
        const auto& q = t.transform.rotation;
        s.transform.translation = {p[0], p[1], p[2]};
        s.transform.rotation = {q[0], q[1], q[2], q[3]};
        stamped.push_back(s);
    }
    tf2_msgs_msg_dds__TFMessage_ message{};
    message.transforms._length = message.transforms._maximum =
        static_cast<std::uint32_t>(stamped.size());
    // The buffer pointer is taken only after the loop, when the vector no longer grows and can't
    // move its elements.
    message.transforms._buffer = stamped.data();
    message.transforms._release = false;
    checked(dds_write(writer, &message), what);
}

std::vector<IncomingCommand> RosNode::waitForCommands(std::chrono::milliseconds limit) {
    std::vector<IncomingCommand> commands;
    // No list of triggered conditions is asked for, since the readers are all polled below anyway.
    // A timeout returns 0, not an error, and normally leads to an empty result.
    const dds_return_t ready =
        dds_waitset_wait(waitset_, nullptr, 0,
                         DDS_MSECS(static_cast<dds_duration_t>(limit.count())));
    if (ready < 0) {
        throw DdsException("waiting for commands", ready);
    }
    bool woken = false;
    dds_read_guardcondition(wakeUp_, &woken);
    if (woken) {
        // Taking resets the guard condition; left set, it would make every later wait return at
        // once. A wake() arriving between the read and the take merges with this one, which has
        // already ended the wait.
        dds_take_guardcondition(wakeUp_, &woken);
    }
    // Commands come out grouped by reader, in the order the constructor made them, not in order of
    // arrival: joint targets, poses, gripper, stop, calibrate.
    for (dds_entity_t r : commandReaders_) {
        takeFrom(r, commands);
    }
    return commands;
}

// The condition stays set until waitForCommands() takes it, so a wake() issued before the wait
// begins is not lost.
void RosNode::wake() { dds_set_guardcondition(wakeUp_, true); }

void RosNode::takeFrom(dds_entity_t reader, std::vector<IncomingCommand>& into) {
    // Null pointers ask DDS to lend its own sample memory instead of filling buffers of ours,
    // which is why the samples must be given back at the end.
    void* samples[kTakeAtOnce] = {};
    dds_sample_info_t infos[kTakeAtOnce];
    const dds_return_t count = dds_take(reader, samples, infos, kTakeAtOnce, kTakeAtOnce);
    if (count < 0) {
        throw DdsException("taking commands", count);
    }
    for (dds_return_t i = 0; i < count; ++i) {
        // Such an entry reports only a change of state, for example that the last writer has gone,
        // and has no payload. Without this check a departing stop publisher would count as a stop
        // request.
        if (!infos[i].valid_data) {
            continue;
        }
        // The reader's handle tells the sample's type, so each cast must match the descriptor that
        // the constructor gave that reader.
        if (reader == jointTarget_) {
            into.emplace_back(
                jointTargetFrom(*static_cast<const sensor_msgs_msg_dds__JointState_*>(samples[i])));
        } else if (reader == poseTarget_) {
            into.emplace_back(
                poseFrom(*static_cast<const geometry_msgs_msg_dds__PoseStamped_*>(samples[i])));
        } else if (reader == gripper_) {
            // Bool and Empty messages have no header and so no stamp to build an id from: gripper,
            // stop and calibrate commands have an empty id.
            into.emplace_back(
                GripperCommand{"", static_cast<const std_msgs_msg_dds__Bool_*>(samples[i])->data});
        } else if (reader == stop_) {
            into.emplace_back(StopRequest{""});
        } else if (reader == calibrate_) {
            into.emplace_back(CalibrateCommand{""});
        }
    }
    if (count > 0) {
        // Ends the loan, so it must come after the loop: the commands hold copies and the sample
        // pointers may not be used any more.
        dds_return_loan(reader, samples, count);
    }
}

}  // namespace jorvane::serve
