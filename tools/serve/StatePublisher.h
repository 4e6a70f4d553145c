#pragma once

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <deque>
#include <mutex>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include "ArmState.h"

namespace jorvane {
class RobotDescription;
}

namespace jorvane::serve {

class RosNode;

// Takes the line thread's results and publishes them on its own thread, so
// that DDS never holds up the line: the line thread only stores the newest
// snapshot (an older one not yet published is dropped) and queues answers.
// Joint states, the tool pose and the links' frames (tf) go out for every
// new poll; the status when it changes, once a second, and with every answer.
class StatePublisher : public ArmEvents {
public:
    struct Settings {
        std::vector<std::string> jointNames;
        double metresPerUnit = 0.001;
        bool acceptsCommands = false;
        // Borrowed; none: no tf.
        const jorvane::RobotDescription* description = nullptr;
    };

    StatePublisher(RosNode& node, Settings settings);
    ~StatePublisher() override;  // stop()

    void start();
    void stop();
    // Off: snapshots and answers are taken and dropped (for comparing the
    // line's rate with and without publishing).
    void setPublishing(bool on) { publishing_ = on; }
    // Off: no tf (for comparing the cost of the links' frames).
    void setTransforms(bool on) { transforms_ = on; }

    void snapshot(const ArmSnapshot& state) override;
    void answer(const Answer& answer) override;

    std::uint64_t jointStatesPublished() const { return jointStatesPublished_.load(); }
    // The last failure of a DDS write, empty when none.
    std::string lastWriteError() const;

private:
    void run();
    void publish(const ArmSnapshot& state, const std::vector<Answer>& answers, bool fresh);

    RosNode& node_;
    Settings settings_;
    std::string frameId_;

    mutable std::mutex mutex_;
    std::condition_variable wake_;
    std::optional<ArmSnapshot> newest_;
    std::deque<Answer> answers_;
    bool quit_ = false;
    std::string writeError_;
    std::thread thread_;
    std::atomic<bool> publishing_{true};
    std::atomic<bool> transforms_{true};
    std::atomic<std::uint64_t> jointStatesPublished_{0};

    // Publishing thread only.
    ArmSnapshot last_;
    std::uint64_t lastPoll_ = 0;
    std::string lastStatus_;
    std::chrono::steady_clock::time_point lastStatusAt_;
};

}  // namespace jorvane::serve
