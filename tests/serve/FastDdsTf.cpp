// A /tf subscriber on eProsima Fast DDS, its types made by fastddsgen from
// the tests' own IDL and registered under ROS 2's type name.
//
//   fastdds-tf DOMAIN COUNT SECONDS
//
// Prints one line a transform, "sec nanosec parent child x y z qx qy qz qw",
// and a line "." after each message; ends with 0 after COUNT messages, 1
// when SECONDS pass first, 2 on a bad argument or a Fast DDS failure.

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
#include <string>

#include "FastDdsLoopback.h"
#include "GraphClientMessagesPubSubTypes.h"

namespace {

using namespace eprosima::fastdds::dds;
using Clock = std::chrono::steady_clock;
using TfMessage = graphclient::tf2_msgs::msg::dds_::TFMessage_;

}  // namespace

int main(int argc, char** argv) {
    if (argc != 4) {
        std::fprintf(stderr, "usage: fastdds-tf DOMAIN COUNT SECONDS\n");
        return 2;
    }
    const int domain = std::atoi(argv[1]);
    const int wanted = std::atoi(argv[2]);
    const auto end = Clock::now() + std::chrono::seconds(std::atoi(argv[3]));

    DomainParticipantFactory* factory = DomainParticipantFactory::get_instance();
    DomainParticipant* participant = factory->create_participant(domain, servetest::loopbackOnly());
    if (participant == nullptr) {
        std::fprintf(stderr, "no participant\n");
        return 2;
    }
    TypeSupport type(new graphclient::tf2_msgs::msg::dds_::TFMessage_PubSubType());
    type->setName("tf2_msgs::msg::dds_::TFMessage_");
    type.register_type(participant);
    Topic* topic = participant->create_topic("rt/tf", type.get_type_name(), TOPIC_QOS_DEFAULT);
    Subscriber* subscriber = participant->create_subscriber(SUBSCRIBER_QOS_DEFAULT);
    // tf2's listener: reliable, keep last 100, volatile.
    DataReaderQos qos = DATAREADER_QOS_DEFAULT;
    qos.reliability().kind = RELIABLE_RELIABILITY_QOS;
    qos.history().kind = KEEP_LAST_HISTORY_QOS;
    qos.history().depth = 100;
    qos.durability().kind = VOLATILE_DURABILITY_QOS;
    DataReader* reader = topic && subscriber ? subscriber->create_datareader(topic, qos) : nullptr;
    if (reader == nullptr) {
        std::fprintf(stderr, "no reader on rt/tf\n");
        return 2;
    }

    int received = 0;
    while (received < wanted && Clock::now() < end) {
        if (!reader->wait_for_unread_message(eprosima::fastrtps::Duration_t(0, 100000000))) {
            continue;
        }
        TfMessage message;
        SampleInfo info;
        while (received < wanted &&
               reader->take_next_sample(&message, &info) == ReturnCode_t::RETCODE_OK) {
            if (!info.valid_data) {
                continue;
            }
            for (const auto& t : message.transforms()) {
                const auto& p = t.transform().translation();
                const auto& q = t.transform().rotation();
                std::printf("%d %u %s %s %.17g %.17g %.17g %.17g %.17g %.17g %.17g\n",
                            t.header().stamp().sec(), t.header().stamp().nanosec(),
                            t.header().frame_id().c_str(), t.child_frame_id().c_str(), p.x(), p.y(),
                            p.z(), q.x(), q.y(), q.z(), q.w());
            }
            std::printf(".\n");
            ++received;
        }
    }
    std::fflush(stdout);
    participant->delete_contained_entities();
    factory->delete_participant(participant);
    return received >= wanted ? 0 : 1;
}
