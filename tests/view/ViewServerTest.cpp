/*
 * Runs a real ViewServer in the test process and talks to it over loopback sockets. Plain requests
 * go through httplib, while the event streams use RawClient, which can leave a stream unread or
 * collect it for a set time. Each server test starts its server through the fixture, posts arm
 * states made from the sample geometry, and checks what comes back or what stats() reports. The
 * last test needs no server and checks only the warning text for listen addresses.
 */
#include <gtest/gtest.h>

#include <httplib.h>

#include <chrono>
#include <memory>
#include <string>
#include <thread>

#include "RawClient.h"
#include "view/ArmGeometry.h"
#include "view/ArmState.h"
#include "view/ViewServer.h"

namespace {

namespace view = jorvane::view;
using jorvane_test::countOf;
using jorvane_test::RawClient;
using namespace std::chrono_literals;

// Start of a state event's data. The geometry event's data starts with "source" instead, so
// counting this text counts state frames only.
const std::string kStateFrame = "data: {\"seq\":";

class ViewServerTest : public ::testing::Test {
protected:
    void SetUp() override {
        geometry = view::readArmGeometry(std::string(JORVANE_SAMPLE_CONFIG_DIR) + "/orvane5W.cfg");
    }

    // The server is already started when returned, so port() can be used at once; it lives until
    // the caller's pointer goes.
    std::unique_ptr<view::ViewServer> serve(view::ViewOptions options = {}) {
        auto server = std::make_unique<view::ViewServer>(geometry, "test", options);
        server->start();
        return server;
    }

    // Only the first joint's count varies, which lets a test recognise a particular post in the
    // reply; the other values are fixed fillers for a five-joint arm.
    view::ArmState state(std::int32_t counts) const {
        return view::makeArmState(geometry, 0.5, {counts, 500, 18000, 1000, 5500},
                                  std::vector<view::JointMotion>(5, view::JointMotion::kMoving),
                                  {std::vector<int>(16, 7)});
    }

    view::ArmGeometry geometry;
};

TEST_F(ViewServerTest, ServesThePageThreeJsAndTheLatestState) {
    const auto server = serve();
    ASSERT_GT(server->port(), 0);
    EXPECT_EQ(server->url(), "http://127.0.0.1:" + std::to_string(server->port()) + "/");
    httplib::Client client("127.0.0.1", server->port());
    struct Case {
        const char* path;
        const char* contains;
    };
    for (const Case& c :
         {Case{"/", "id=\"arm3d\""}, Case{"/view.js", "EventSource"},
          Case{"/three/three.min.js", "REVISION"}, Case{"/three/OrbitControls.js", "OrbitControls"},
          Case{"/geometry", "\"model\":\"Orvane5W\""}}) {
        const auto res = client.Get(c.path);
        // A failed connection gives an empty result, so this must stop the test before res is
        // dereferenced.
        ASSERT_TRUE(res) << c.path;
        EXPECT_EQ(res->status, 200) << c.path;
        EXPECT_NE(res->body.find(c.contains), std::string::npos) << c.path;
    }
    auto res = client.Get("/state");
    ASSERT_TRUE(res);
    EXPECT_EQ(res->status, 204);  // nothing posted yet

    // Two posts before one request: the reply must carry sequence number 2 and count 23456,
    // showing that /state gives the newest state rather than a queue.
    server->post(state(12345));
    server->post(state(23456));
    res = client.Get("/state");
    ASSERT_TRUE(res);
    EXPECT_EQ(res->status, 200);
    EXPECT_NE(res->body.find("\"seq\":2,"), std::string::npos) << res->body;
    EXPECT_NE(res->body.find("{\"counts\":23456,"), std::string::npos) << res->body;
    EXPECT_NE(res->body.find("\"motion\":\"moving\""), std::string::npos) << res->body;
    EXPECT_EQ(client.Get("/no-such-file")->status, 404);
}

TEST_F(ViewServerTest, StreamsTheGeometryThenFramesAtItsRate) {
    view::ViewOptions options;
    options.framesPerSecond = 50;
    const auto server = serve(options);
    // A single post is enough: the stream repeats the latest state at its frame rate, so 50 frames
    // per second over 2 s makes 100.
    server->post(state(100));
    RawClient page(server->port(), "/events");
    const std::string text = page.readFor(2000ms);
    EXPECT_NE(text.find("Content-Type: text/event-stream"), std::string::npos)
        << text.substr(0, 300);
    const auto geometryAt = text.find("event: geometry\ndata: {\"source\":\"test\"");
    ASSERT_NE(geometryAt, std::string::npos) << text.substr(0, 300);
    // With no state frame at all, find gives npos, the largest value, and this check would pass;
    // the count below catches that case.
    EXPECT_LT(geometryAt, text.find(kStateFrame));
    // 100 frames are due in the two seconds; a loaded machine may lose some.
    EXPECT_GE(countOf(text, kStateFrame), 60);
}

TEST_F(ViewServerTest, RefusesAPortInUseAndPagesBeyondItsLimit) {
    view::ViewOptions options;
    options.maxStreams = 2;
    const auto server = serve(options);
    view::ViewOptions same;
    same.port = server->port();
    // Constructing a second server on the taken port is allowed; the clash must show in start().
    view::ViewServer second(geometry, "test", same);
    EXPECT_THROW(second.start(), std::runtime_error);

    RawClient one(server->port(), "/events");
    RawClient two(server->port(), "/events");
    // Waiting for both geometry events proves that the two streams are open before the third page
    // asks. Both clients stay in scope, so their places remain taken.
    EXPECT_NE(one.readFor(300ms).find("event: geometry"), std::string::npos);
    EXPECT_NE(two.readFor(300ms).find("event: geometry"), std::string::npos);
    RawClient three(server->port(), "/events");
    EXPECT_NE(three.readFor(500ms).find("HTTP/1.1 503"), std::string::npos);
}

// A page that stops reading is found stalled and dropped after the write
// time-out; meanwhile the other pages get their frames and post() stays quick.
TEST_F(ViewServerTest, AStalledPageLosesFramesAndHoldsUpNobody) {
    view::ViewOptions options;
    options.writeTimeout = 3000ms;
    const auto server = serve(options);
    server->post(state(1));
    RawClient stalled(server->port(), "/events", 2048);

    const auto until = std::chrono::steady_clock::now() + 20s;
    // The page never reads, so posting goes on until its small receive buffer and the sending side
    // are full. The 20 s limit keeps a stream that never stalls from hanging the test.
    while (server->stats().stalledStreams == 0 && std::chrono::steady_clock::now() < until) {
        server->post(state(2));
        std::this_thread::sleep_for(10ms);
    }
    ASSERT_EQ(server->stats().stalledStreams, 1) << "the stream never filled its socket";

    RawClient reader(server->port(), "/events");
    // Posts from a second thread while this one reads; 100 posts with 5 ms pauses take at least
    // half a second, within the reader's one second.
    std::thread poster([&] {
        for (int i = 0; i < 100; ++i) {
            server->post(state(1000 + i));
            std::this_thread::sleep_for(5ms);
        }
    });
    const std::string seen = reader.readFor(1000ms);
    poster.join();
    EXPECT_GE(countOf(seen, kStateFrame), 25);

    // Memory stays bounded: the stalled page is let go.
    const auto drop = std::chrono::steady_clock::now() + 10s;
    // The write time-out is 3 s, so 10 s leaves ample room for the drop. One stream must remain,
    // since reader is still connected.
    while (server->stats().streams > 1 && std::chrono::steady_clock::now() < drop) {
        std::this_thread::sleep_for(50ms);
    }
    EXPECT_EQ(server->stats().streams, 1);
    EXPECT_EQ(server->stats().stalledStreams, 0);
}

TEST(ViewAddressTest, WarnsOfEveryAddressBeyondThisMachine) {
    for (const char* quiet : {"127.0.0.1", "127.0.1.1", "localhost", "::1"}) {
        EXPECT_EQ(view::viewAddressWarning(quiet, 8080), "") << quiet;
    }
    for (const char* loud : {"0.0.0.0", "192.168.1.20", "::", "arm-host.example"}) {
        const std::string warning = view::viewAddressWarning(loud, 8080);
        EXPECT_NE(warning.find("no login"), std::string::npos) << loud;
        // The address is joined to the port without brackets, even for IPv6: "::" must appear as
        // ":::8080".
        EXPECT_NE(warning.find(std::string(loud) + ":8080"), std::string::npos) << loud;
    }
}

}  // namespace
