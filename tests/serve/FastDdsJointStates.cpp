// A subscriber built on eProsima Fast DDS, with types that fastddsgen made
// from the node's IDL: proof that the node's wire is standard RTPS and not
// one library talking to itself.
//
//   fastdds-joint-states DOMAIN NAMESPACE COUNT SECONDS
//
// Prints one line a joint state, "sec nanosec name1,name2,... p1 p2 ...",
// and ends with 0 after COUNT of them, 1 when SECONDS pass first, 2 on a bad
// argument or a Fast DDS failure. Talks over 127.0.0.1 alone.

#include <fastdds/dds/domain/DomainParticipant.hpp>
#include <fastdds/dds/domain/DomainParticipantFactory.hpp>
#include <fastdds/dds/subscriber/DataReader.hpp>
#include <fastdds/dds/subscriber/SampleInfo.hpp>
#include <fastdds/dds/subscriber/Subscriber.hpp>
#include <fastdds/dds/subscriber/qos/DataReaderQos.hpp>
#include <fastdds/dds/topic/TypeSupport.hpp>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <memory>
#include <string>

#include "FastDdsLoopback.h"
#include "RosMessagesPubSubTypes.h"

namespace {

using namespace eprosima::fastdds::dds;
using Clock = std::chrono::steady_clock;

}  // namespace

int main(int argc, char** argv) {
    if (argc != 5) {
        std::fprintf(stderr, "usage: fastdds-joint-states DOMAIN NAMESPACE COUNT SECONDS\n");
        return 2;
    }
    const int domain = std::atoi(argv[1]);
    const std::string topicName = std::string("rt/") + argv[2] + "/joint_states";
    const int wanted = std::atoi(argv[3]);
    const auto end = Clock::now() + std::chrono::seconds(std::atoi(argv[4]));

    DomainParticipantFactory* factory = DomainParticipantFactory::get_instance();
    DomainParticipant* participant = factory->create_participant(domain, servetest::loopbackOnly());
    if (participant == nullptr) {
        std::fprintf(stderr, "no participant\n");
        return 2;
    }
    TypeSupport type(new sensor_msgs::msg::dds_::JointState_PubSubType());
    type.register_type(participant);
    Topic* topic = participant->create_topic(topicName, type.get_type_name(), TOPIC_QOS_DEFAULT);
    Subscriber* subscriber = participant->create_subscriber(SUBSCRIBER_QOS_DEFAULT);
    // ROS 2's defaults, spelled out.
    DataReaderQos qos = DATAREADER_QOS_DEFAULT;
    qos.reliability().kind = RELIABLE_RELIABILITY_QOS;
    qos.history().kind = KEEP_LAST_HISTORY_QOS;
    qos.history().depth = 10;
    qos.durability().kind = VOLATILE_DURABILITY_QOS;
    DataReader* reader = topic && subscriber ? subscriber->create_datareader(topic, qos) : nullptr;
    if (reader == nullptr) {
        std::fprintf(stderr, "no reader on %s\n", topicName.c_str());
        return 2;
    }

    int received = 0;
    while (received < wanted && Clock::now() < end) {
        if (!reader->wait_for_unread_message(eprosima::fastrtps::Duration_t(0, 100000000))) {
            continue;
        }
        sensor_msgs::msg::dds_::JointState_ sample;
        SampleInfo info;
        while (received < wanted &&
               reader->take_next_sample(&sample, &info) == ReturnCode_t::RETCODE_OK) {
            if (!info.valid_data) {
                continue;
            }
            std::string names;
            for (const std::string& n : sample.name()) {
                names += (names.empty() ? "" : ",") + n;
            }
            std::printf("%d %u %s", sample.header().stamp().sec(),
                        sample.header().stamp().nanosec(), names.c_str());
            for (double p : sample.position()) {
                std::printf(" %.17g", p);
            }
            std::printf("\n");
            ++received;
        }
    }
    std::fflush(stdout);
    participant->delete_contained_entities();
    factory->delete_participant(participant);
    return received >= wanted ? 0 : 1;
}
