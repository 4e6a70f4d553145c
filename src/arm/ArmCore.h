#pragma once

// The session's shared state: the line and its lock, the latest state, the
// motions being judged, the poller. Held by the Arm and, weakly, by every
// Motion handle, so that a handle outliving its session stays safe.

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <exception>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include "jorvane/arm/Arm.h"
#include "jorvane/safety/Envelope.h"
#include "jorvane/safety/EnvelopeConfig.h"

namespace jorvane {

using SteadyClock = std::chrono::steady_clock;

struct Motion::Record {
    std::weak_ptr<detail::ArmCore> core;
    std::vector<int> motors;
    std::vector<std::int32_t> targets;
    std::int32_t tolerance = 0;
    bool gripper = false;
    bool holdAtTimeLimit = true;
    bool endOnStall = true;
    // While the session streams its targets only a crash and the time limit
    // end it: the targets it is judged against are the last ones.
    bool streaming = false;
    SteadyClock::time_point started;
    std::optional<SteadyClock::time_point> deadline;

    // Progress, judged under the core's state lock.
    std::vector<std::int64_t> bestDistance;
    std::optional<SteadyClock::time_point> lastProgress;
    std::vector<std::int32_t> lastEncoder;            // each motor's, at its last change
    std::vector<SteadyClock::time_point> lastChange;  // when its encoder last changed

    // Written once, under the state lock, reason and failure first.
    std::atomic<MotionOutcome> outcome{MotionOutcome::kRunning};
    std::string reason;
    std::exception_ptr failure;  // the line's error, for kFailed
};

namespace detail {

struct Streamer;
std::shared_ptr<Streamer> makeStreamer();

// One poll's readings, taken with the line held and judged without it.
struct PollSample {
    SteadyClock::time_point time;
    std::vector<std::int32_t> encoders;
    std::vector<int> status;
    std::vector<std::vector<int>> sensors;
    bool calibrated = false;
};

struct ArmCore {
    std::unique_ptr<ArmConnection> connection;
    ArmGeometry geometry;
    std::unique_ptr<ZVK::OrvaneKinematics> kinematics;  // null without a model
    std::function<void(const std::string&)> notice;
    // Every target is checked against it before it is sent; null without a
    // model it knows.
    std::unique_ptr<safety::Envelope> envelope;

    // The line: commands go before polls; one owner at a time.
    std::mutex lineMutex;
    std::condition_variable lineFree;
    bool lineBusy = false;
    int commandsWaiting = 0;
    std::thread::id lineOwner;
    std::uint64_t commandHolds = 0;  // holds by anything but the poller, counted

    // The state, the motions and the listeners.
    mutable std::mutex stateMutex;
    mutable std::condition_variable stateChanged;
    ArmState state;
    std::vector<std::shared_ptr<Motion::Record>> motions;
    std::vector<std::optional<std::int32_t>> targets;
    std::vector<bool> off;
    std::optional<PollSample> previous;
    std::map<std::uint64_t, std::function<void(const ArmState&)>> listeners;
    std::uint64_t nextListener = 1;

    // The poller.
    std::mutex pollerMutex;
    std::condition_variable pollerWake;
    std::thread poller;
    bool pollerStop = false;
    std::chrono::microseconds pollPeriod{0};
    bool pollSensors = false;
    std::atomic<bool> pollerRunning{false};

    // Asked by the arm object's own waits (calibration, withArm's calls).
    std::atomic<bool> cancelWaits{false};
    std::atomic<bool> closing{false};
    SteadyClock::time_point lastModelPublish;

    // Commands go before polls; a command waiting for the line ends when the
    // thread's CancelScope asks, a hold never does.
    enum class Priority { kCommand, kHold, kPoll };
    void lockLine(Priority priority);
    void unlockLine();
    bool ownsLine() const { return lineBusy && lineOwner == std::this_thread::get_id(); }

    CArmControl& arm() { return connection->arm(); }

    // Reads with the line held; publishes and judges without it.
    PollSample readSample(bool withSensors);
    void publish(PollSample sample);
    // The motors whose motions the judge ended with a hold.
    std::vector<int> judge(const PollSample& sample);
    // Line held: every motor in motors told to hold at its present position.
    void holdOnLine(const std::vector<int>& motors);
    void holdQuietly(const std::vector<int>& motors);
    // State lock held.
    void finish(Motion::Record& record, MotionOutcome outcome, std::string reason,
                std::exception_ptr failure = {});
    void lineFailed(const std::exception& e, std::exception_ptr failure);
    // From the arm object's own waits: the robot model's fields, at most every 100 ms.
    void publishFromModel();
    // Line held: runs a blocking operation of the arm object with its waits
    // asking the caller's check, the time limit and a stop; every motor
    // holds when it is cut short.
    void runBlocking(const std::function<void(CArmControl&)>& operation,
                     const std::optional<std::chrono::milliseconds>& timeLimit,
                     const std::function<bool()>& cancelCheck);
    // Ends every running motion (state lock taken here).
    void endMotions(MotionOutcome outcome, const std::string& reason);

    void runPoller();

    // Streamed motions (ArmStreaming.cpp). Line held: every joint target the
    // session streams goes out here.
    void sendTargets(const std::vector<int>& motors, const std::vector<std::int32_t>& counts);
    // Ends the stream's thread (its motion is left to the caller).
    void stopStreaming();
    std::shared_ptr<Streamer> streamer;

    // State lock held: the record's motors now belong to it, older motions
    // sharing them superseded; it is judged from the next poll.
    void takeOver(const std::shared_ptr<Motion::Record>& record);

    // Refuses, with safety::SafetyLimitException and nothing sent, a move
    // whose targets break the envelope (ArmEnvelope.cpp). Line not held.
    void checkEnvelope(const std::vector<int>& motors, const std::vector<std::int32_t>& counts);
};

// The envelope of an arm of this geometry with these limits; null for a model
// it does not know.
std::unique_ptr<safety::Envelope> makeEnvelope(const ArmGeometry& geometry,
                                               safety::EnvelopeLimits limits);

// Holds the line for one scope.
class LineHold {
public:
    LineHold(ArmCore& core, ArmCore::Priority priority) : core_(core) { core_.lockLine(priority); }
    ~LineHold() { core_.unlockLine(); }
    LineHold(const LineHold&) = delete;
    LineHold& operator=(const LineHold&) = delete;

private:
    ArmCore& core_;
};

}  // namespace detail
}  // namespace jorvane
