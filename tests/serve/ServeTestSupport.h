#pragma once

// What the DDS node's tests share: a domain of their own on loopback, child
// processes (jorvane-serve, orvane-sim), and a DDS client on the node's IDL
// that reads its topics and sends its commands.

#include <dds/dds.h>
#include <sys/types.h>

#include <chrono>
#include <cstdint>
#include <deque>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

#include <nlohmann/json.hpp>

#include "RosTopics.h"
#include "sim/VirtualArm.h"
#include "support/ChildExit.h"
#include "support/SimProcess.h"

namespace servetest {

using namespace std::chrono_literals;
using Clock = std::chrono::steady_clock;

// A DDS domain ID no other test process on this machine holds (a lock file
// per ID), and a Cyclone DDS configuration restricted to the loopback
// interface without multicast, set in CYCLONEDDS_URI for this process and its
// children. Create it before any participant.
class LoopbackDomain {
public:
    LoopbackDomain();
    ~LoopbackDomain();
    LoopbackDomain(const LoopbackDomain&) = delete;
    LoopbackDomain& operator=(const LoopbackDomain&) = delete;

    int id() const { return id_; }
    const std::string& directory() const { return directory_; }

private:
    int id_ = -1;
    int lockFd_ = -1;
    std::string directory_;
};

// A child process with its standard output and error in a file; killed (and
// reaped) when destroyed.
class ChildProcess {
public:
    ChildProcess(const std::string& program, const std::vector<std::string>& args,
                 const std::string& outputFile);
    ~ChildProcess();
    ChildProcess(const ChildProcess&) = delete;
    ChildProcess& operator=(const ChildProcess&) = delete;

    // Sends the signal (unless it has ended) and waits at most limit: the
    // exit code (128 + signal for a death by signal), or -1 when it is still
    // running.
    int terminate(int signal, std::chrono::milliseconds limit = 5s);
    bool running();
    // Waits at most limit for the process to end by itself: its exit code.
    std::optional<int> waitForExit(std::chrono::milliseconds limit);
    std::string output() const;
    pid_t pid() const { return exit_.pid(); }

private:
    jorvane_test::ChildExit exit_;
    std::string outputFile_;
};

// jorvane-serve on a device, in the test's domain.
std::unique_ptr<ChildProcess> startNode(const LoopbackDomain& domain, const std::string& name,
                                        const std::string& device,
                                        const std::vector<std::string>& extra);

using jorvane_test::SimProcess;

// orvane-sim as a process on the sample configuration, its device linked at
// <domain directory>/<name>.tty, answers paced at the line's rate; its
// standard error in <name>.sim.log. @throw std::runtime_error naming why it
// did not start
std::unique_ptr<SimProcess> startSimProcess(const LoopbackDomain& domain, const std::string& name,
                                            double timeFactor, std::string& link);

// The sample five-motor arm as the virtual arm sees it (stops, IDs from the
// configuration), running timeFactor times faster than real time, its
// answers paced at the line's rate.
std::unique_ptr<orvsim::VirtualArm> startSampleArm(double timeFactor);
std::string sampleConfig();

// One motor's [INIT] values as the sample configuration gives them, read
// here on their own so that the node's conversions have a check.
struct SampleJoint {
    double angleOffset = 0;  // radians
    double angleRange = 0;   // radians
    std::int32_t encodersPerCycle = 0;
    std::int32_t encoderOffset = 0;
    int rotationDirection = 1;

    double angle(std::int32_t encoder) const;
    std::int32_t encoder(double angle) const;  // rounded
    double at(double fraction) const { return angleOffset + fraction * angleRange; }
};
std::vector<SampleJoint> sampleJoints();

// The positions of every "N all positions" answer in the virtual arm's log.
std::vector<std::vector<std::int16_t>> loggedPositions(const std::vector<orvsim::LogEntry>& log);

struct JointStateSample {
    Clock::time_point received;
    std::int32_t sec = 0;
    std::uint32_t nanosec = 0;
    std::vector<std::string> names;
    std::vector<double> positions;
    std::vector<double> velocities;
};

struct PoseSample {
    Clock::time_point received;
    std::string frameId;
    double x = 0, y = 0, z = 0;
    double qx = 0, qy = 0, qz = 0, qw = 1;
};

// A client of one node's topics over its own participant. Samples are
// gathered by a listener thread of DDS and kept for the test to search.
class NodeClient {
public:
    NodeClient(int domain, const std::string& nameSpace);
    ~NodeClient();
    NodeClient(const NodeClient&) = delete;
    NodeClient& operator=(const NodeClient&) = delete;

    // Waits at most limit until condition holds over what came so far.
    bool waitForJointStates(
        const std::function<bool(const std::vector<JointStateSample>&)>& condition,
        std::chrono::milliseconds limit);
    bool waitForPose(std::chrono::milliseconds limit, PoseSample& pose);
    // The first status message (parsed) that satisfies the condition,
    // waiting at most limit.
    std::optional<nlohmann::json> waitForStatus(
        const std::function<bool(const nlohmann::json&)>& condition,
        std::chrono::milliseconds limit);
    // The answer to the command with that id reaching the result; nullopt on
    // time-out. With an empty id, any answer to the command.
    std::optional<nlohmann::json> waitForAnswer(const std::string& command, const std::string& id,
                                                const std::string& result,
                                                std::chrono::milliseconds limit);
    std::vector<nlohmann::json> answers(const std::string& command, const std::string& id);
    // Waits until every command topic has found the node's reader.
    bool waitForCommandReaders(std::chrono::milliseconds limit);

    std::vector<JointStateSample> jointStates();
    void clear();

    // Liveliness of the node's joint-state writer.
    std::uint32_t aliveWriters();

    // Each command carries the id "<n>.000000000" for the n given.
    std::string sendJointTarget(std::int32_t n, const std::vector<std::string>& names,
                                const std::vector<double>& positions);
    std::string sendPoseTarget(std::int32_t n, double x, double y, double z, double qx, double qy,
                               double qz, double qw);
    void sendGripper(bool close);
    void sendStop();
    void sendCalibrate();

private:
    static void onData(dds_entity_t reader, void* self);
    void take(dds_entity_t reader);

    jorvane::serve::Participant participant_;
    dds_entity_t jointStates_ = 0;
    dds_entity_t toolPose_ = 0;
    dds_entity_t status_ = 0;
    dds_entity_t jointTarget_ = 0;
    dds_entity_t poseTarget_ = 0;
    dds_entity_t gripper_ = 0;
    dds_entity_t stop_ = 0;
    dds_entity_t calibrate_ = 0;

    mutable std::mutex mutex_;
    std::vector<JointStateSample> jointSamples_;
    std::vector<PoseSample> poseSamples_;
    std::vector<nlohmann::json> statuses_;
};

// True for a frame that sets a motor's target or flag ('C'): the log of an
// arm that nobody moves has none.
bool isMotorCommand(const orvsim::LogEntry& entry);
std::size_t motorCommands(const std::vector<orvsim::LogEntry>& log);
// When the log's first frame telling the motor to hold where it stands came.
std::optional<Clock::time_point> firstHold(const orvsim::VirtualArm& sim, int motor);

// Polls condition every 10 ms for at most limit.
bool eventually(const std::function<bool()>& condition, std::chrono::milliseconds limit);

}  // namespace servetest
