#pragma once

// A client of the node's place in ROS 2 on the tests' own IDL: the graph
// (ros_discovery_info beside DDS's own discovery), /tf, /tf_static and
// robot_description, read as ROS 2's tools read them.

#include <dds/dds.h>

#include <array>
#include <chrono>
#include <cstdint>
#include <map>
#include <optional>
#include <string>
#include <vector>

namespace servetest {

using Guid = std::array<std::uint8_t, 16>;

struct GraphNode {
    std::string nameSpace;
    std::string name;
    std::vector<std::vector<std::uint8_t>> readers;
    std::vector<std::vector<std::uint8_t>> writers;
};

struct GraphSample {
    std::vector<std::uint8_t> gid;
    std::vector<GraphNode> nodes;
};

// A reader or writer as DDS's discovery announces it.
struct Endpoint {
    Guid participant{};
    std::string topic;
    std::string type;
};

struct Frame {
    std::int32_t sec = 0;
    std::uint32_t nanosec = 0;
    std::string parent;
    std::string child;
    std::array<double, 3> translation{};
    std::array<double, 4> rotation{};  // x, y, z, w
};
using TfMessage = std::vector<Frame>;

// The first 16 bytes of a GID: the GUID.
Guid guidOf(const std::vector<std::uint8_t>& gid);

class GraphClient {
public:
    // gidSize: 16 reads the graph as ROS 2 from Iron on does, 24 as Humble.
    GraphClient(int domain, std::size_t gidSize);
    ~GraphClient();
    GraphClient(const GraphClient&) = delete;
    GraphClient& operator=(const GraphClient&) = delete;

    // A graph sample that lists the node, waiting at most limit.
    std::optional<GraphSample> waitForNode(const std::string& nodeNamespace,
                                           const std::string& nodeName,
                                           std::chrono::milliseconds limit);
    // Every participant discovered so far, with its user data.
    std::map<Guid, std::string> participants();
    std::map<Guid, Endpoint> publications();
    std::map<Guid, Endpoint> subscriptions();

    // What came on /tf and /tf_static so far (the last 100 of each).
    std::vector<TfMessage> tf();
    std::vector<TfMessage> tfStatic();
    // The robot description of the node in nameSpace, read by a reader made
    // now, as one that joins late; waiting at most limit.
    std::optional<std::string> robotDescription(const std::string& nameSpace,
                                                std::chrono::milliseconds limit);

private:
    void takeEndpoints(dds_entity_t reader, std::map<Guid, Endpoint>& into);
    void takeFrames(dds_entity_t reader, std::vector<TfMessage>& kept);

    std::size_t gidSize_;
    dds_entity_t participant_ = 0;
    dds_entity_t graph_ = 0;
    dds_entity_t participants_ = 0;
    dds_entity_t publications_ = 0;
    dds_entity_t subscriptions_ = 0;
    dds_entity_t tf_ = 0;
    dds_entity_t tfStatic_ = 0;
    std::map<Guid, std::string> seenParticipants_;
    std::map<Guid, Endpoint> seenPublications_;
    std::map<Guid, Endpoint> seenSubscriptions_;
    std::vector<TfMessage> tfMessages_;
    std::vector<TfMessage> tfStaticMessages_;
};

}  // namespace servetest
