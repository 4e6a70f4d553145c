/*
 * Measures whole milliseconds since start() on the steady clock, so setting the system time does
 * not disturb a wait. A timeout below 1 means no limit: expired() stays false and waitForRest()
 * returns at once.
 */
#include "jorvane/common/Timer.h"

#include <thread>

CTimer::CTimer(std::int32_t timeout) : timeout_(timeout) {}

void CTimer::start() { startTime_ = std::chrono::steady_clock::now(); }

std::int32_t CTimer::elapsed() const {
    const auto since = std::chrono::steady_clock::now() - startTime_;
    return static_cast<std::int32_t>(
        std::chrono::duration_cast<std::chrono::milliseconds>(since).count());
}

bool CTimer::expired() const { return timeout_ >= 1 && elapsed() >= timeout_; }

void CTimer::waitForRest() const {
    if (timeout_ < 1) {
        return;
    }
    const std::int32_t rest = timeout_ - elapsed();
    if (rest > 0) {
        std::this_thread::sleep_for(std::chrono::milliseconds(rest));
    }
}
