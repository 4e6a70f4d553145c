#pragma once

// A Fast DDS participant's QoS for the tests: loopback only, discovery by
// unicast to the ports where the tests' Cyclone DDS participants listen.

#include <fastdds/dds/domain/qos/DomainParticipantQos.hpp>
#include <fastdds/rtps/transport/UDPv4TransportDescriptor.h>
#include <fastrtps/utils/IPLocator.h>

#include <memory>

namespace servetest {

// Cyclone DDS sends its discovery to the ports of participant indices up to
// the tests' limit: this side sends to as many.
constexpr std::uint32_t kFastDdsPeerPorts = 41;

inline eprosima::fastdds::dds::DomainParticipantQos loopbackOnly() {
    eprosima::fastdds::dds::DomainParticipantQos qos =
        eprosima::fastdds::dds::PARTICIPANT_QOS_DEFAULT;
    qos.transport().use_builtin_transports = false;
    auto udp = std::make_shared<eprosima::fastdds::rtps::UDPv4TransportDescriptor>();
    udp->interfaceWhiteList.emplace_back("127.0.0.1");
    udp->maxInitialPeersRange = kFastDdsPeerPorts;
    qos.transport().user_transports.push_back(udp);
    eprosima::fastrtps::rtps::Locator_t peer;
    eprosima::fastrtps::rtps::IPLocator::setIPv4(peer, "127.0.0.1");
    qos.wire_protocol().builtin.initialPeersList.push_back(peer);
    return qos;
}

}  // namespace servetest
