// The arm's exchanges with and without a page that has stopped reading, in
// one run: the view must cost the line nothing. A measurement more than a
// unit test, so it takes the best of three tries and prints its figures.

#include <gtest/gtest.h>

#include <chrono>
#include <cstdio>
#include <memory>
#include <string>
#include <thread>

#include "ArmLine.h"
#include "RawClient.h"
#include "view/ArmState.h"
#include "view/ViewServer.h"

namespace {

namespace view = jorvane::view;
using namespace std::chrono_literals;
using Clock = std::chrono::steady_clock;

constexpr auto kPhase = 1500ms;
constexpr double kAllowed = 0.10;

class StalledPageExchangeTest : public ::testing::Test {
protected:
    void SetUp() override {
        line = std::make_unique<jorvane_test::ArmLine>(std::string(JORVANE_SAMPLE_CONFIG_DIR) +
                                                       "/orvane5W.cfg");
        view::ViewOptions options;
        options.writeTimeout = 60s;  // the stalled page stays for the whole measurement
        server = std::make_unique<view::ViewServer>(line->geometry, "test", options);
        server->start();
    }

    // Each read posted to the view as a monitor does.
    double exchangesPerSecond(std::chrono::milliseconds phase) {
        return line->exchangesPerSecond(phase, [this] {
            server->post(view::stateOfArm(line->connection->arm(), line->geometry, 0.0));
        });
    }

    std::unique_ptr<jorvane_test::ArmLine> line;
    std::unique_ptr<view::ViewServer> server;
};

TEST_F(StalledPageExchangeTest, AStalledPageDoesNotSlowTheExchanges) {
    jorvane_test::RawClient reader(server->port(), "/events");  // one page that reads
    std::thread reading([&] { reader.readFor(40s); });
    exchangesPerSecond(500ms);  // the line and the caches warm up
    double best = 1e9;
    for (int attempt = 1; attempt <= 3; ++attempt) {
        const double before = exchangesPerSecond(kPhase);
        double during = 0.0;
        int stalled = 0;
        {
            jorvane_test::RawClient stalledPage(server->port(), "/events", 2048);
            const auto until = Clock::now() + 20s;
            while (server->stats().stalledStreams == 0 && Clock::now() < until) {
                exchangesPerSecond(100ms);
            }
            ASSERT_EQ(server->stats().stalledStreams, 1) << "the page never stalled its stream";
            during = exchangesPerSecond(kPhase);
            stalled = server->stats().stalledStreams;
        }
        const double after = exchangesPerSecond(kPhase);
        const double ratio = during / ((before + after) / 2.0);
        std::printf(
            "attempt %d: %.1f exchanges/s before, %.1f with a stalled page (%d stalled), "
            "%.1f after: ratio %.3f\n",
            attempt, before, during, stalled, after, ratio);
        EXPECT_EQ(stalled, 1);
        best = std::min(best, std::abs(ratio - 1.0));
        if (best <= kAllowed) {
            break;
        }
    }
    server->stop();
    reading.join();
    EXPECT_LE(best, kAllowed);
}

}  // namespace
