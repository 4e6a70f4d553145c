#pragma once

/// @file
/// The library's millisecond timer.

#include <chrono>
#include <cstdint>

/// Millisecond timer on a monotonic wall clock, used both as a time-out
/// (poll until expired()) and as a period (start() at the top of a pass,
/// waitForRest() at its end). A duration below 1 means "no limit".
class CTimer {
public:
    /// A timer of timeout ms (below 1: no limit); start() begins it.
    explicit CTimer(std::int32_t timeout);

    /// Begins the duration now.
    void start();
    /// Whole milliseconds since start(), cut toward zero.
    std::int32_t elapsed() const;
    /// Never true for a duration below 1.
    bool expired() const;
    /// Sleeps for what is left of the duration; returns at once when none is.
    void waitForRest() const;

    /// The duration in ms, as given.
    std::int32_t timeout() const { return timeout_; }

private:
    std::int32_t timeout_;
    std::chrono::steady_clock::time_point startTime_{};
};
