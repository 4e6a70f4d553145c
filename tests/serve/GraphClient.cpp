/*
 * Joins a DDS domain as one participant and reads what a ROS 2 node tells about itself: its graph
 * entry, its endpoints, its transforms and its robot description. The constructor opens the
 * lasting readers, and later calls drain them through takeEach, which lends each sample to a
 * callback that copies it into plain structs. Endpoints, participants and transforms gather in
 * members, so each call returns what earlier calls took as well. Graph samples are not gathered:
 * waitForNode hands back a match and drops the rest. There is no thread and no lock here; waiting
 * is polling on the caller's thread.
 */
#include "GraphClient.h"

#include <algorithm>
#include <cstring>
#include <functional>
#include <iterator>
#include <memory>
#include <stdexcept>
#include <thread>

#include "GraphClientMessages.h"

namespace servetest {

namespace {

using Clock = std::chrono::steady_clock;
using namespace std::chrono_literals;

// The batch size of takeEach, not a limit on what it delivers, since it loops until the reader is
// empty.
constexpr std::uint32_t kAtOnce = 64;

// Cyclone DDS returns either a handle or a negative error code in the same integer. Passing each
// creation through here stops a code from being used as a handle later.
dds_entity_t check(dds_entity_t entity, const std::string& what) {
    if (entity < 0) {
        throw std::runtime_error(what + ": " + dds_strretcode(entity));
    }
    return entity;
}

// This IDL's types under ROS 2's names, without type information (it would
// carry the module name), so that readers match on the name as ROS 2's do.
dds_topic_descriptor_t asRosType(const dds_topic_descriptor_t& type, const char* rosName) {
    // The fields are positional. Size, alignment, keys and marshalling program stay those of the
    // generated type, so only the name changes and the IDL must have the layout of the ROS 2
    // message. The cleared flag and the two empty blobs belong together, as the flag announces
    // type information. The name is kept as a pointer, hence the string literals below.
    return {type.m_size,  type.m_align, type.m_flagset & ~DDS_TOPIC_XTYPES_METADATA,
            type.m_nkeys, rosName,      type.m_keys,
            type.m_nops,  type.m_ops,   type.m_meta,
            {nullptr, 0}, {nullptr, 0}, 0};
}

const dds_topic_descriptor_t kTfType =
    asRosType(graphclient_tf2_msgs_msg_dds__TFMessage__desc, "tf2_msgs::msg::dds_::TFMessage_");
const dds_topic_descriptor_t kStringType =
    asRosType(graphclient_std_msgs_msg_dds__String__desc, "std_msgs::msg::dds_::String_");
const dds_topic_descriptor_t kGraphType =
    asRosType(graphclient_rmw_dds_common_msg_dds__ParticipantEntitiesInfo__desc,
              "rmw_dds_common::msg::dds_::ParticipantEntitiesInfo_");
// Both graph types carry the same DDS name and differ in the length of their GIDs, so matching by
// name cannot tell them apart; gidSize has to.
const dds_topic_descriptor_t kHumbleGraphType =
    asRosType(graphclient_humble_rmw_dds_common_msg_dds__ParticipantEntitiesInfo__desc,
              "rmw_dds_common::msg::dds_::ParticipantEntitiesInfo_");

struct QosDelete {
    void operator()(dds_qos_t* q) const { dds_delete_qos(q); }
};
using Qos = std::unique_ptr<dds_qos_t, QosDelete>;

// Reliable readers, as ROS 2's subscriptions to these topics are.
Qos readerQos(dds_durability_kind_t durability, dds_history_kind_t history, std::int32_t depth) {
    Qos qos(dds_create_qos());
    // The 100 ms is the longest a reliable write may block, which means nothing to a reader, but
    // the call takes both values.
    dds_qset_reliability(qos.get(), DDS_RELIABILITY_RELIABLE, DDS_MSECS(100));
    dds_qset_durability(qos.get(), durability);
    // The depth counts only for keep last; with keep all it is ignored, and the constructor passes
    // 0.
    dds_qset_history(qos.get(), history, depth);
    return qos;
}

// The topic is owned by the participant and goes with it. The reader copies the QoS, so callers
// may pass a temporary.
dds_entity_t readerOn(dds_entity_t participant, const dds_topic_descriptor_t& type,
                      const std::string& topic, const dds_qos_t* qos) {
    const dds_entity_t t =
        check(dds_create_topic(participant, &type, topic.c_str(), nullptr, nullptr), topic);
    return check(dds_create_reader(participant, t, qos, nullptr), topic);
}

Guid guidBytes(const dds_guid_t& guid) {
    Guid g;
    std::memcpy(g.data(), guid.v, g.size());
    return g;
}

// A template because the two graph types have distinct C structs for their sequences.
template <typename Gids>
std::vector<std::vector<std::uint8_t>> gidList(const Gids& seq) {
    std::vector<std::vector<std::uint8_t>> all;
    for (std::uint32_t i = 0; i < seq._length; ++i) {
        // Bound by reference so that it stays an array: std::end then takes the length, 16 or 24,
        // from the type.
        const auto& data = seq._buffer[i].data;
        all.emplace_back(std::begin(data), std::end(data));
    }
    return all;
}

// Copies every string and GID, because the message is on loan and goes back once the callback has
// returned.
template <typename Message>
GraphSample graphSampleOf(const Message& m) {
    GraphSample s;
    s.gid.assign(std::begin(m.gid.data), std::end(m.gid.data));
    for (std::uint32_t i = 0; i < m.node_entities_info_seq._length; ++i) {
        const auto& n = m.node_entities_info_seq._buffer[i];
        s.nodes.push_back(
            {n.node_namespace, n.node_name, gidList(n.reader_gid_seq), gidList(n.writer_gid_seq)});
    }
    return s;
}

// Every valid sample the reader holds, taken, each handed to use.
template <typename Sample, typename Use>
void takeEach(dds_entity_t reader, Use use) {
    // Null pointers ask Cyclone DDS to lend its own memory instead of filling the caller's. What
    // use receives is therefore valid only until dds_return_loan.
    void* samples[kAtOnce] = {};
    dds_sample_info_t infos[kAtOnce];
    // With 150 samples waiting, the takes return 64, 64, 22 and then 0, which ends the loop.
    for (;;) {
        const dds_return_t n = dds_take(reader, samples, infos, kAtOnce, kAtOnce);
        // An error ends the loop just as an empty reader does, so callers see it as no data.
        if (n <= 0) {
            return;
        }
        for (dds_return_t i = 0; i < n; ++i) {
            // A sample without valid data only reports a change of state, such as a writer gone.
            // Skipping it means that the stores keep participants and endpoints that have left.
            if (infos[i].valid_data) {
                use(*static_cast<const Sample*>(samples[i]));
            }
        }
        dds_return_loan(reader, samples, n);
    }
}

// The condition is tested before the clock, so even a limit of zero tests it once. With a limit of
// 25 ms and quick tests, they fall at about 0, 10, 20 and 30 ms before it gives up.
bool eventuallyTrue(const std::function<bool()>& condition, std::chrono::milliseconds limit) {
    const auto end = Clock::now() + limit;
    while (!condition()) {
        if (Clock::now() >= end) {
            return false;
        }
        std::this_thread::sleep_for(10ms);
    }
    return true;
}

}  // namespace

// A GID of 24 bytes loses its last 8; one shorter than 16 leaves the remaining bytes zero.
Guid guidOf(const std::vector<std::uint8_t>& gid) {
    Guid g{};
    std::memcpy(g.data(), gid.data(), std::min(gid.size(), g.size()));
    return g;
}

GraphClient::GraphClient(int domain, std::size_t gidSize) : gidSize_(gidSize) {
    participant_ =
        check(dds_create_participant(static_cast<dds_domainid_t>(domain), nullptr, nullptr),
              "participant");
    // As ROS 2 subscribes to the graph: reliable, transient local, keep all.
    const Qos graphQos = readerQos(DDS_DURABILITY_TRANSIENT_LOCAL, DDS_HISTORY_KEEP_ALL, 0);
    // Any size but 24 selects the 16-byte type. waitForNode makes the same choice and must agree
    // with this one, since it casts the samples to that type.
    graph_ = readerOn(participant_, gidSize == 24 ? kHumbleGraphType : kGraphType,
                      "ros_discovery_info", graphQos.get());
    // The three built-in topics are filled by Cyclone DDS from its own discovery, so they show
    // what is on the wire independently of what the node claims in its graph message.
    participants_ =
        check(dds_create_reader(participant_, DDS_BUILTIN_TOPIC_DCPSPARTICIPANT, nullptr, nullptr),
              "participants");
    publications_ =
        check(dds_create_reader(participant_, DDS_BUILTIN_TOPIC_DCPSPUBLICATION, nullptr, nullptr),
              "publications");
    subscriptions_ =
        check(dds_create_reader(participant_, DDS_BUILTIN_TOPIC_DCPSSUBSCRIPTION, nullptr, nullptr),
              "subscriptions");
    // As tf2's listeners take /tf and /tf_static.
    tf_ = readerOn(participant_, kTfType, "rt/tf",
                   readerQos(DDS_DURABILITY_VOLATILE, DDS_HISTORY_KEEP_LAST, 100).get());
    // Transient local, unlike /tf: fixed frames sent before this reader existed still reach it.
    tfStatic_ =
        readerOn(participant_, kTfType, "rt/tf_static",
                 readerQos(DDS_DURABILITY_TRANSIENT_LOCAL, DDS_HISTORY_KEEP_LAST, 100).get());
}

// Deleting the participant deletes its readers and topics too.
GraphClient::~GraphClient() { dds_delete(participant_); }

std::optional<GraphSample> GraphClient::waitForNode(const std::string& nodeNamespace,
                                                    const std::string& nodeName,
                                                    std::chrono::milliseconds limit) {
    std::optional<GraphSample> found;
    // Keeps the whole sample, other nodes included. If several samples match in one drain, the
    // last one taken wins. Taking removes them from the reader, so a second call needs a newly
    // published sample.
    const auto keepIfListed = [&](const GraphSample& s) {
        for (const GraphNode& node : s.nodes) {
            if (node.nameSpace == nodeNamespace && node.name == nodeName) {
                found = s;
            }
        }
    };
    eventuallyTrue(
        [&] {
            if (gidSize_ == 24) {
                takeEach<graphclient_humble_rmw_dds_common_msg_dds__ParticipantEntitiesInfo_>(
                    graph_, [&](const auto& m) { keepIfListed(graphSampleOf(m)); });
            } else {
                takeEach<graphclient_rmw_dds_common_msg_dds__ParticipantEntitiesInfo_>(
                    graph_, [&](const auto& m) { keepIfListed(graphSampleOf(m)); });
            }
            return found.has_value();
        },
        limit);
    return found;
}

std::map<Guid, std::string> GraphClient::participants() {
    takeEach<dds_builtintopic_participant_t>(participants_, [&](const auto& p) {
        void* data = nullptr;
        std::size_t size = 0;
        std::string userData;
        // The call allocates a copy that the caller must release with dds_free. The length is
        // passed on because user data need not end in a null byte.
        if (dds_qget_userdata(p.qos, &data, &size) && data != nullptr) {
            userData.assign(static_cast<const char*>(data), size);
            dds_free(data);
        }
        seenParticipants_[guidBytes(p.key)] = userData;
    });
    return seenParticipants_;
}

void GraphClient::takeEndpoints(dds_entity_t reader, std::map<Guid, Endpoint>& into) {
    takeEach<dds_builtintopic_endpoint_t>(reader, [&](const auto& e) {
        // The participant's key is stored with the endpoint so that a caller can check who owns
        // it.
        into[guidBytes(e.key)] = {guidBytes(e.participant_key), e.topic_name, e.type_name};
    });
}

std::map<Guid, Endpoint> GraphClient::publications() {
    takeEndpoints(publications_, seenPublications_);
    return seenPublications_;
}

std::map<Guid, Endpoint> GraphClient::subscriptions() {
    takeEndpoints(subscriptions_, seenSubscriptions_);
    return seenSubscriptions_;
}

// One entry for each message received, not one flat list of frames, so that callers can check what
// came together.
void GraphClient::takeFrames(dds_entity_t reader, std::vector<TfMessage>& kept) {
    takeEach<graphclient_tf2_msgs_msg_dds__TFMessage_>(reader, [&](const auto& m) {
        TfMessage message;
        for (std::uint32_t k = 0; k < m.transforms._length; ++k) {
            const auto& t = m.transforms._buffer[k];
            const auto& p = t.transform.translation;
            const auto& q = t.transform.rotation;
            message.push_back({t.header.stamp.sec,
                               t.header.stamp.nanosec,
                               t.header.frame_id,
                               t.child_frame_id,
                               {p.x, p.y, p.z},
                               {q.x, q.y, q.z, q.w}});
        }
        kept.push_back(std::move(message));
    });
}

// Between two calls the reader holds the newest 100 messages and drops older ones; those already
// taken stay in tfMessages_.
std::vector<TfMessage> GraphClient::tf() {
    takeFrames(tf_, tfMessages_);
    return tfMessages_;
}

std::vector<TfMessage> GraphClient::tfStatic() {
    takeFrames(tfStatic_, tfStaticMessages_);
    return tfStaticMessages_;
}

std::optional<std::string> GraphClient::robotDescription(const std::string& nameSpace,
                                                         std::chrono::milliseconds limit) {
    // As robot_state_publisher offers it and RViz takes it: the last one,
    // kept for whoever comes later.
    const dds_entity_t reader =
        readerOn(participant_, kStringType, "rt/" + nameSpace + "/robot_description",
                 readerQos(DDS_DURABILITY_TRANSIENT_LOCAL, DDS_HISTORY_KEEP_LAST, 1).get());
    std::optional<std::string> text;
    eventuallyTrue(
        [&] {
            // The namespace goes into the topic without a leading slash, "arm1", whereas
            // waitForNode compares with "/arm1". If several samples come, the last one taken
            // stands.
            takeEach<graphclient_std_msgs_msg_dds__String_>(reader,
                                                            [&](const auto& m) { text = m.data; });
            return text.has_value();
        },
        limit);
    dds_delete(reader);
    return text;
}

}  // namespace servetest
