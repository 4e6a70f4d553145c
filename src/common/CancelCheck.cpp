/*
 * Waits out a timer's period while polling an optional cancel callback, whose true answer ends the
 * wait with WaitCancelledException.
 */
#include "jorvane/common/CancelCheck.h"

#include <algorithm>
#include <chrono>
#include <thread>

#include "jorvane/common/Exception.h"
#include "jorvane/common/Timer.h"

namespace jorvane {

void CancelCheck::throwIfCancelled() const {
    if (check_ && check_()) {
        throw WaitCancelledException();
    }
}

void CancelCheck::waitForRest(const CTimer& period) const {
    throwIfCancelled();
    if (!check_) {
        period.waitForRest();
        return;
    }
    if (period.timeout() < 1) {
        return;
    }
    for (;;) {
        const std::int32_t rest = period.timeout() - period.elapsed();
        if (rest <= 0) {
            return;
        }
        // Sleeping at most one slice bounds the delay before a cancel is noticed; the last slice
        // shrinks to the rest.
        std::this_thread::sleep_for(std::chrono::milliseconds(std::min(rest, kSliceMs)));
        throwIfCancelled();
    }
}

}  // namespace jorvane
