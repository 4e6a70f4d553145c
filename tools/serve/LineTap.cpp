/*
 * Puts a tracing device in front of the port, whose two callbacks both end in deliver(), which
 * hands the traffic to the attached sink. Attaching alone passes nothing on: setActive(true) is
 * needed too.
 */
#include "LineTap.h"

#include <memory>
#include <utility>

#include "TracingDevice.h"

namespace jorvane::serve {

ArmConnection::DeviceWrapper LineTap::wrapper() {
    return [this](CCdlCOM& port) -> std::unique_ptr<CCdlBase> {
        return std::make_unique<jorvane_tool::TracingDevice>(
            port,
            [this](double t, const std::vector<std::uint8_t>& bytes) {
                deliver(t, true, bytes, true);
            },
            [this](double t, const std::vector<std::uint8_t>& bytes, bool complete) {
                deliver(t, false, bytes, complete);
            });
    };
}

void LineTap::attach(Sink sink) {
    std::lock_guard<std::mutex> lock(mutex_);
    sink_ = std::move(sink);
}

void LineTap::detach() {
    std::lock_guard<std::mutex> lock(mutex_);
    sink_ = nullptr;
    active_ = false;
}

void LineTap::deliver(double seconds, bool sent, const std::vector<std::uint8_t>& bytes,
                      bool complete) {
    if (!active_.load(std::memory_order_relaxed)) {
        return;
    }
    // The sink runs under this lock, so detach() returns only once a running call has ended, and a
    // sink must not call attach() or detach() itself.
    std::lock_guard<std::mutex> lock(mutex_);
    if (sink_) {
        sink_(seconds, sent, bytes, complete);
    }
}

}  // namespace jorvane::serve
