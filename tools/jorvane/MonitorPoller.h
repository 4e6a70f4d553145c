#pragma once

#include <chrono>
#include <cstdint>
#include <deque>
#include <functional>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

#include "jorvane/arm/Arm.h"

namespace jorvane_tool {

// The monitor's view of the session's poller: every state it publishes, how
// many come a second, and what one costs on the line (all positions in one
// 'N' read, all status bytes in another, one read per sensor controller).
class MonitorPoller {
public:
    using Clock = std::chrono::steady_clock;

    // The next state after a sequence, waiting at most a timeout; none when
    // none came. May throw what ends the monitor (the line lost).
    using Feed =
        std::function<std::optional<jorvane::ArmState>(std::uint64_t, std::chrono::milliseconds)>;

    // Starts the session's poller at period (zero: back to back), sensors
    // included; stops it when destroyed.
    MonitorPoller(jorvane::Arm& arm, std::chrono::microseconds period);
    // States that come from elsewhere (a service's poller); each sensor
    // controller's resolution in bits, for the bytes a refresh costs.
    MonitorPoller(Feed feed, const std::vector<int>& sensorResolutions);
    ~MonitorPoller();
    MonitorPoller(const MonitorPoller&) = delete;
    MonitorPoller& operator=(const MonitorPoller&) = delete;

    // The next state after the last one handed out, waiting at most timeout;
    // none when none came. @throw LineLost once the poller has found the line gone
    std::optional<jorvane::ArmState> next(std::chrono::milliseconds timeout);

    // States per second over the last second.
    double rate() const;
    long refreshes() const { return refreshes_; }

    int exchangesPerRefresh() const { return exchanges_; }
    // Bytes on the line per refresh, frames and answers with their CRCs.
    int bytesPerRefresh() const { return bytes_; }
    // The most refreshes a second that bytesPerRefresh() allows at the
    // line's speed (10 bits a character), before any turnaround time.
    double lineLimit() const;

private:
    void countBytes(const std::vector<int>& sensorResolutions);

    jorvane::Arm* arm_ = nullptr;  // the session whose poller this started
    Feed feed_;
    int bytes_ = 0;
    int exchanges_ = 0;
    std::uint64_t sequence_ = 0;
    std::deque<Clock::time_point> recent_;
    long refreshes_ = 0;
    mutable std::mutex failureMutex_;
    std::optional<std::string> failure_;  // the first account of the line's loss
    jorvane::Arm::Subscription subscription_;
};

}  // namespace jorvane_tool
