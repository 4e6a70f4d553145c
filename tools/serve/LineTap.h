#pragma once

#include <atomic>
#include <cstdint>
#include <functional>
#include <mutex>
#include <vector>

#include "jorvane/arm/ArmConnection.h"

namespace jorvane::serve {

// The service's line as its clients may trace it: a device in front of the
// port that hands every frame and answer to a sink while one is attached and
// switched on, and costs one flag's look otherwise.
class LineTap {
public:
    // seconds since the line opened, sent (else received), bytes, complete
    using Sink = std::function<void(double, bool, const std::vector<std::uint8_t>&, bool)>;

    // For ArmOptions::wrap; the tap must outlive the arm.
    ArmConnection::DeviceWrapper wrapper();

    // Called on whatever thread uses the line: must be quick.
    void attach(Sink sink);
    void detach();
    void setActive(bool on) { active_ = on; }

private:
    void deliver(double seconds, bool sent, const std::vector<std::uint8_t>& bytes, bool complete);

    std::atomic<bool> active_{false};
    std::mutex mutex_;
    Sink sink_;
};

}  // namespace jorvane::serve
