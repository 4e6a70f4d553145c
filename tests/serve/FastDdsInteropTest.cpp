// The node's joint states received by a subscriber on another vendor's DDS.

#include <gtest/gtest.h>

#include <signal.h>

#include <cmath>
#include <sstream>
#include <thread>

#include "ServeTestSupport.h"

namespace servetest {
namespace {

TEST(FastDdsInterop, AFastDdsSubscriberReceivesTheJointStatesTheArmReported) {
    LoopbackDomain domain;
    auto sim = startSampleArm(20);
    auto node = startNode(domain, "arm1", sim->devicePath(), {});
    constexpr int kWanted = 40;
    ChildProcess listener(FASTDDS_JOINT_STATES_PATH,
                          {std::to_string(domain.id()), "arm1", std::to_string(kWanted), "30"},
                          domain.directory() + "/fastdds.log");
    // The arm moves while the listener listens: the values are not all alike.
    const std::int32_t from = sim->motor(1).encoder;
    // Each step adds 50 counts, so a position belongs to one step and can be found again in the
    // log. The loop ends after 100 steps, about two seconds, or as soon as the listener has
    // exited.
    for (int step = 1; step <= 100 && listener.running(); ++step) {
        sim->setEncoderPosition(1, from + 50 * step);
        std::this_thread::sleep_for(20ms);
    }
    // The output is read only after the listener has ended, so no line is half written.
    ASSERT_EQ(listener.waitForExit(40s), 0) << listener.output() << node->output();

    const std::vector<SampleJoint> joints = sampleJoints();
    const std::vector<std::vector<std::int16_t>> logged = loggedPositions(sim->log());
    std::istringstream lines(listener.output());
    std::string line;
    int received = 0;
    // Kept from line to line and never moved back, so messages must follow the order of the arm's
    // answers. Answers may be skipped, and two messages may match the same one.
    std::size_t at = 0;
    while (std::getline(lines, line)) {
        std::istringstream fields(line);
        long sec = 0;
        unsigned long nanosec = 0;
        std::string names;
        fields >> sec >> nanosec >> names;
        ASSERT_EQ(names, "joint1,joint2,joint3,joint4,gripper") << line;
        // Rules out a stamp counted from the start of the process or machine.
        EXPECT_GT(sec, 1600000000);
        std::vector<double> positions;
        // Reads until no number is left; the count is checked afterwards.
        for (double p; fields >> p;) {
            positions.push_back(p);
        }
        ASSERT_EQ(positions.size(), 5U) << line;
        const auto matches = [&](const std::vector<std::int16_t>& answer) {
            for (std::size_t i = 0; i < 5; ++i) {
                // The expected angle is computed from the raw answer, so only rounding may differ.
                if (std::abs(joints[i].angle(answer[i]) - positions[i]) > 1e-9) {
                    return false;
                }
            }
            return true;
        };
        while (at < logged.size() && !matches(logged[at])) {
            ++at;
        }
        ASSERT_LT(at, logged.size()) << "not what the arm reported: " << line;
        ++received;
    }
    EXPECT_EQ(received, kWanted);
    // The node must also end with exit code 0 when told to stop.
    EXPECT_EQ(node->terminate(SIGTERM), 0) << node->output();
}

}  // namespace
}  // namespace servetest
