#include "TracingDevice.h"

#include <algorithm>
#include <cstring>

namespace jorvane_tool {

TracingDevice::TracingDevice(CCdlBase& port, WriteObserver onWrite, ReadObserver onRead)
    : port_(port),
      onWrite_(std::move(onWrite)),
      onRead_(std::move(onRead)),
      start_(std::chrono::steady_clock::now()) {}

double TracingDevice::now() const {
    return std::chrono::duration<double>(std::chrono::steady_clock::now() - start_).count();
}

std::int32_t TracingDevice::write(const std::uint8_t* buffer, std::int32_t count) {
    if (onWrite_ && count > 0) {
        onWrite_(now(), std::vector<std::uint8_t>(buffer, buffer + count));
    }
    return port_.write(buffer, count);
}

std::int32_t TracingDevice::read(std::uint8_t* buffer, std::int32_t count) {
    if (count > 0) {
        // A read that fails leaves what had come in the buffer: marked here
        // so that the bytes before it can be told from the stale rest.
        std::fill(buffer, buffer + count, std::uint8_t{0});
    }
    try {
        const std::int32_t got = port_.read(buffer, count);
        if (onRead_) {
            onRead_(now(), std::vector<std::uint8_t>(buffer, buffer + got), true);
        }
        return got;
    } catch (...) {
        if (onRead_) {
            // How many came is not reported by a failed read; trailing zeros
            // are taken as not received.
            std::int32_t came = count;
            while (came > 0 && buffer[came - 1] == 0) {
                --came;
            }
            onRead_(now(), std::vector<std::uint8_t>(buffer, buffer + came), false);
        }
        throw;
    }
}

}  // namespace jorvane_tool
