/*
 * Hands out arm states one at a time and measures their rate and their cost on the line. Both
 * constructors work out the cost and set a feed; next() asks that feed for a state newer than the
 * last one and notes its time. With a session of its own, a subscription also records the line's
 * failure under a mutex, and the feed turns it into an exception.
 */
#include "MonitorPoller.h"

#include "ToolErrors.h"
#include "jorvane/transport/ArmLine.h"
#include "jorvane/transport/CommandTable.h"

namespace jorvane_tool {

namespace {

constexpr int kFrameOverhead = 5;   // 0x01, address, length, CRC high, low
constexpr int kAnswerOverhead = 2;  // CRC high, low
constexpr int kBitsPerCharacter = 10;

// A command of 1 byte answered by 4 would cost 1 + 5 + 4 + 2 = 12 bytes.
int exchangeBytes(std::uint8_t code) {
    const jorvane::CommandLength length = jorvane::commandLengthOf(code);
    return length.send + kFrameOverhead + length.answer + kAnswerOverhead;
}

}  // namespace

void MonitorPoller::countBytes(const std::vector<int>& sensorResolutions) {
    bytes_ = 2 * exchangeBytes('N');
    exchanges_ = 2;
    for (int resolution : sensorResolutions) {
        // The read depends on the resolution: 12 bits takes 0xC5, every other value 'E'.
        bytes_ += exchangeBytes(resolution == 12 ? 0xC5 : 'E');
        ++exchanges_;
    }
}

MonitorPoller::MonitorPoller(jorvane::Arm& arm, std::chrono::microseconds period) : arm_(&arm) {
    const std::vector<int> resolutions = arm.withArm([](CArmControl& a) {
        std::vector<int> list;
        for (int i = 0; i < a.robotBase().sensorControllerCount(); ++i) {
            list.push_back(a.robotBase().sensorController(i).sens_res());
        }
        return list;
    });
    countBytes(resolutions);
    // A failure does not advance the sequence: it is heard here, first one kept.
    subscription_ = arm.subscribe([this](const jorvane::ArmState& state) {
        if (!state.lineHealthy && !state.lastError.empty()) {
            std::lock_guard<std::mutex> lock(failureMutex_);
            if (!failure_) {
                failure_ = state.lastError;
            }
        }
    });
    feed_ = [this](std::uint64_t after, std::chrono::milliseconds timeout) {
        std::optional<jorvane::ArmState> state = arm_->waitForState(after, timeout);
        std::lock_guard<std::mutex> lock(failureMutex_);
        // Checked after the wait, so a failure wins over a state that came with it. It is never
        // cleared, so later calls throw too.
        if (failure_) {
            throw LineLost(*failure_);
        }
        return state;
    };
    // Started last, so that the subscription already hears a failure in the first refresh.
    arm.startPolling(period, !resolutions.empty());
}

MonitorPoller::MonitorPoller(Feed feed, const std::vector<int>& sensorResolutions)
    : feed_(std::move(feed)) {
    countBytes(sensorResolutions);
}

MonitorPoller::~MonitorPoller() {
    // Null when the states come from a feed: that poller is not this object's to stop.
    if (arm_ != nullptr) {
        arm_->stopPolling();
    }
}

std::optional<jorvane::ArmState> MonitorPoller::next(std::chrono::milliseconds timeout) {
    std::optional<jorvane::ArmState> state = feed_(sequence_, timeout);
    if (!state) {
        return state;
    }
    sequence_ = state->sequence;
    recent_.push_back(state->time);
    // The time just added is zero seconds old, so the loop ends before the queue is empty.
    while (state->time - recent_.front() > std::chrono::seconds(1)) {
        recent_.pop_front();
    }
    ++refreshes_;
    return state;
}

double MonitorPoller::lineLimit() const {
    return static_cast<double>(jorvane::kArmLine.baudRate) / kBitsPerCharacter / bytes_;
}

double MonitorPoller::rate() const {
    if (recent_.size() < 2) {
        return 0.0;
    }
    const double span = std::chrono::duration<double>(recent_.back() - recent_.front()).count();
    // Counts gaps, not states: 21 states across one second make 20 a second.
    return span > 0.0 ? static_cast<double>(recent_.size() - 1) / span : 0.0;
}

}  // namespace jorvane_tool
