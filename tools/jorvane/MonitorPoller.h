#pragma once

#include <chrono>
#include <cstdint>
#include <deque>
#include <mutex>
#include <optional>
#include <string>

#include "jorvane/arm/Arm.h"

namespace jorvane_tool {

// The monitor's view of the session's poller: every state it publishes, how
// many come a second, and what one costs on the line (all positions in one
// 'N' read, all status bytes in another, one read per sensor controller).
class MonitorPoller {
public:
    using Clock = std::chrono::steady_clock;

    // Starts the session's poller at period (zero: back to back), sensors
    // included; stops it when destroyed.
    MonitorPoller(jorvane::Arm& arm, std::chrono::microseconds period);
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
    jorvane::Arm& arm_;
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
