// A row of arms run from one program: four orvane-sim processes, a node on
// each, and a coordinator that talks to all four over DDS.

#include <gtest/gtest.h>

#include <signal.h>

#include <cmath>
#include <iostream>

#include "ServeTestSupport.h"

namespace servetest {
namespace {

constexpr int kArms = 4;

struct FleetArm {
    std::string name;
    std::string link;
    std::unique_ptr<SimProcess> sim;
    std::unique_ptr<ChildProcess> node;
    std::unique_ptr<NodeClient> client;
};

// The coordinator: sends each arm its own target and waits for the answers.
class Coordinator {
public:
    explicit Coordinator(std::vector<FleetArm>& arms) : arms_(arms) {}

    // Joints 1 to 3 of arm i at fraction[i] of their range, the rest mid-range.
    std::vector<std::string> sendTargets(const std::vector<double>& fractions) {
        std::vector<std::string> ids;
        for (std::size_t i = 0; i < arms_.size(); ++i) {
            ids.push_back(send(i, fractions[i]));
        }
        return ids;
    }

    std::string send(std::size_t arm, double fraction) {
        std::vector<double> angles;
        for (const SampleJoint& j : joints_) {
            angles.push_back(j.at(angles.size() < 3 ? fraction : 0.5));
        }
        wanted_[arm] = angles;
        return arms_[arm].client->sendJointTarget(++sequence_, {}, angles);
    }

    // The arms whose answer "reached" did not come within limit.
    std::vector<std::string> waitForReached(const std::vector<std::string>& ids,
                                            const std::vector<std::size_t>& which,
                                            std::chrono::milliseconds limit) {
        const Clock::time_point end = Clock::now() + limit;
        std::vector<std::string> missing;
        for (std::size_t arm : which) {
            const auto left =
                std::chrono::duration_cast<std::chrono::milliseconds>(end - Clock::now());
            if (!arms_[arm].client->waitForAnswer("joint_target", ids[arm], "reached",
                                                  std::max(left, std::chrono::milliseconds(0)))) {
                missing.push_back(arms_[arm].name);
            }
        }
        return missing;
    }

    // The arm's newest joint state is where the coordinator sent it.
    void expectAtTarget(std::size_t arm) {
        ASSERT_TRUE(arms_[arm].client->waitForJointStates(
            [&](const std::vector<JointStateSample>& s) {
                if (s.empty()) {
                    return false;
                }
                for (std::size_t k = 0; k < joints_.size(); ++k) {
                    // 100 counts: the arrival tolerance, in radians.
                    const double tolerance = 100 * 6.283185307179586 / joints_[k].encodersPerCycle;
                    if (std::abs(s.back().positions[k] - wanted_[arm][k]) > tolerance) {
                        return false;
                    }
                }
                return true;
            },
            5s))
            << arms_[arm].name;
    }

private:
    std::vector<FleetArm>& arms_;
    std::vector<SampleJoint> joints_ = sampleJoints();
    std::vector<std::vector<double>> wanted_ = std::vector<std::vector<double>>(kArms);
    std::int32_t sequence_ = 0;
};

std::unique_ptr<ChildProcess> startArmNode(const LoopbackDomain& domain, const FleetArm& arm) {
    return startNode(domain, arm.name, arm.link, {"--accept-commands", "--calibrate"});
}

void waitUntilReady(FleetArm& arm) {
    ASSERT_TRUE(arm.client->waitForAnswer("calibrate", "", "reached", 90s))
        << arm.name << ": " << arm.node->output();
    ASSERT_TRUE(arm.client->waitForCommandReaders(10s)) << arm.name;
}

TEST(Fleet, FourArmsReachTheirTargetsAndAKilledNodeIsSeenGoneAndRejoins) {
    LoopbackDomain domain;
    std::vector<FleetArm> arms(kArms);
    for (int i = 0; i < kArms; ++i) {
        FleetArm& arm = arms[static_cast<std::size_t>(i)];
        arm.name = "arm" + std::to_string(i + 1);
        arm.sim = startSimProcess(domain, arm.name, 20, arm.link);
        arm.node = startArmNode(domain, arm);
        arm.client = std::make_unique<NodeClient>(domain.id(), arm.name);
    }
    for (FleetArm& arm : arms) {
        waitUntilReady(arm);
    }
    const std::vector<std::size_t> all = {0, 1, 2, 3};
    Coordinator coordinator(arms);

    // Each arm its own target; all four arrive.
    std::vector<std::string> ids = coordinator.sendTargets({0.2, 0.4, 0.6, 0.8});
    EXPECT_EQ(coordinator.waitForReached(ids, all, 60s), std::vector<std::string>{});
    for (std::size_t arm : all) {
        coordinator.expectAtTarget(arm);
    }

    // A node dies in the middle of a move: the others carry on, and the
    // coordinator sees it gone within the liveliness lease.
    FleetArm& victim = arms[2];
    ASSERT_EQ(victim.client->aliveWriters(), 1U);
    ids = coordinator.sendTargets({0.7, 0.1, 0.3, 0.5});
    ASSERT_TRUE(victim.client->waitForAnswer("joint_target", ids[2], "accepted", 5s));
    const Clock::time_point killed = Clock::now();
    ASSERT_EQ(victim.node->terminate(SIGKILL), 128 + SIGKILL);
    ASSERT_TRUE(eventually([&] { return victim.client->aliveWriters() == 0; }, 5s));
    const auto seenGone =
        std::chrono::duration_cast<std::chrono::milliseconds>(Clock::now() - killed);
    std::cout << "the killed node was seen gone after " << seenGone.count() << " ms\n";
    EXPECT_LT(seenGone.count(), 2000);
    EXPECT_EQ(coordinator.waitForReached(ids, {0, 1, 3}, 60s), std::vector<std::string>{});

    // Restarted on the same arm, it rejoins and obeys the next command.
    victim.client->clear();
    victim.node = startArmNode(domain, victim);
    ASSERT_TRUE(eventually([&] { return victim.client->aliveWriters() == 1; }, 20s))
        << victim.node->output();
    waitUntilReady(victim);
    ids[2] = coordinator.send(2, 0.9);
    EXPECT_EQ(coordinator.waitForReached(ids, {2}, 60s), std::vector<std::string>{});
    coordinator.expectAtTarget(2);

    for (FleetArm& arm : arms) {
        arm.client.reset();
        EXPECT_EQ(arm.node->terminate(SIGTERM), 0) << arm.name << ": " << arm.node->output();
        EXPECT_EQ(arm.sim->terminate(SIGTERM), 0) << arm.name;
    }
}

}  // namespace
}  // namespace servetest
