// Who reaches jorvane-serve: from another network namespace, joined to this
// one by a veth pair the test makes, a client finds no service started
// without --network, and finds one started with it. Needs root (ip netns);
// skipped without.

#include <gtest/gtest.h>

#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdlib>
#include <fstream>
#include <iostream>

#include "ServeTestSupport.h"

namespace servetest {
namespace {

// A Cyclone DDS configuration for one address, unicast to one peer.
std::string unicastConfig(const std::string& address, const std::string& peer) {
    return "<CycloneDDS><Domain id=\"any\"><General><Interfaces><NetworkInterface address=\"" +
           address +
           "\"/></Interfaces><AllowMulticast>false</AllowMulticast></General>"
           "<Discovery><ParticipantIndex>auto</ParticipantIndex>"
           "<MaxAutoParticipantIndex>40</MaxAutoParticipantIndex><Peers><Peer address=\"" +
           peer + "\"/></Peers></Discovery></Domain></CycloneDDS>";
}

int run(const std::string& command) { return std::system((command + " >/dev/null 2>&1").c_str()); }

// A network namespace and the veth pair between it and this one, each end
// with an address of a /24 of its own; gone when destroyed.
class OtherNamespace {
public:
    OtherNamespace() {
        const int n = static_cast<int>(::getpid()) % 250;
        name_ = "jorvane-test-" + std::to_string(::getpid());
        hostEnd_ = "jvh" + std::to_string(::getpid() % 100000);
        const std::string otherEnd = "jvo" + std::to_string(::getpid() % 100000);
        hostAddress_ = "10.213." + std::to_string(n) + ".1";
        otherAddress_ = "10.213." + std::to_string(n) + ".2";
        ready_ = run("ip netns add " + name_) == 0 &&
                 run("ip link add " + hostEnd_ + " type veth peer name " + otherEnd) == 0 &&
                 run("ip link set " + otherEnd + " netns " + name_) == 0 &&
                 run("ip addr add " + hostAddress_ + "/24 dev " + hostEnd_) == 0 &&
                 run("ip link set " + hostEnd_ + " up") == 0 &&
                 run("ip netns exec " + name_ + " ip addr add " + otherAddress_ + "/24 dev " +
                     otherEnd) == 0 &&
                 run("ip netns exec " + name_ + " ip link set " + otherEnd + " up") == 0 &&
                 run("ip netns exec " + name_ + " ip link set lo up") == 0;
    }
    ~OtherNamespace() {
        run("ip link del " + hostEnd_);
        run("ip netns del " + name_);
    }
    OtherNamespace(const OtherNamespace&) = delete;
    OtherNamespace& operator=(const OtherNamespace&) = delete;

    bool ready() const { return ready_; }
    const std::string& name() const { return name_; }
    const std::string& hostAddress() const { return hostAddress_; }
    const std::string& otherAddress() const { return otherAddress_; }

private:
    std::string name_;
    std::string hostEnd_;
    std::string hostAddress_;
    std::string otherAddress_;
    bool ready_ = false;
};

TEST(ServeNetwork, OnlyANodeStartedWithNetworkIsReachedFromAnotherInterface) {
    if (::geteuid() != 0) {
        GTEST_SKIP() << "network namespaces need root";
    }
    LoopbackDomain domain;
    OtherNamespace other;
    if (!other.ready()) {
        GTEST_SKIP() << "cannot make a network namespace and a veth pair here";
    }
    auto sim = startSampleArm(20);
    const std::string hostConfig = domain.directory() + "/host.xml";
    const std::string otherConfig = domain.directory() + "/other.xml";
    std::ofstream(hostConfig) << unicastConfig(other.hostAddress(), other.otherAddress());
    std::ofstream(otherConfig) << unicastConfig(other.otherAddress(), other.hostAddress());

    // A client in the other namespace, on the veth's address.
    const auto readFromThere = [&](const std::string& log) {
        ChildProcess client("/usr/bin/env",
                            {"ip", "netns", "exec", other.name(), "env",
                             "CYCLONEDDS_URI=file://" + otherConfig, JORVANE_TOOL_PATH, "--node",
                             "arm1", "--domain", std::to_string(domain.id()), "--network",
                             "positions", "--json"},
                            domain.directory() + "/" + log);
        const std::optional<int> status = client.waitForExit(30s);
        return std::make_pair(status.value_or(-1), client.output());
    };

    {
        // CYCLONEDDS_URI names the veth too: without --network it counts for nothing.
        ::setenv("CYCLONEDDS_URI", ("file://" + hostConfig).c_str(), 1);
        auto node = startNode(domain, "arm1", sim->devicePath(), {});
        ASSERT_TRUE(
            eventually([&] { return node->output().find("loopback only") != std::string::npos; },
                       10s))
            << node->output();
        const auto [status, output] = readFromThere("loopback.log");
        EXPECT_EQ(status, 1) << output;
        EXPECT_NE(output.find("no service 'arm1'"), std::string::npos) << output;
        EXPECT_EQ(node->terminate(SIGTERM), 0) << node->output();
    }
    {
        auto node = startNode(domain, "arm1", sim->devicePath(), {"--network"});
        const auto [status, output] = readFromThere("network.log");
        EXPECT_EQ(status, 0) << output << node->output();
        EXPECT_NE(output.find("\"position\""), std::string::npos) << output;
        EXPECT_EQ(node->terminate(SIGTERM), 0) << node->output();
    }
}

}  // namespace
}  // namespace servetest
