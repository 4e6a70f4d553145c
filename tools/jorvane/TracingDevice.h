#pragma once

#include <chrono>
#include <cstdint>
#include <functional>
#include <vector>

#include "jorvane/transport/CCdlBase.h"

namespace jorvane_tool {

// A device in front of the serial port that reports every frame written and
// every read's bytes, with the time since it was made, and forwards all else.
class TracingDevice : public CCdlBase {
public:
    // seconds, bytes, and for reads whether the read got all it asked for.
    using WriteObserver = std::function<void(double, const std::vector<std::uint8_t>&)>;
    using ReadObserver = std::function<void(double, const std::vector<std::uint8_t>&, bool)>;

    TracingDevice(CCdlBase& port, WriteObserver onWrite, ReadObserver onRead);

    std::int32_t write(const std::uint8_t* buffer, std::int32_t count) override;
    // A read that throws is reported with the bytes that had come, then rethrown.
    std::int32_t read(std::uint8_t* buffer, std::int32_t count) override;
    void beginExchange() override { port_.beginExchange(); }

private:
    double now() const;

    CCdlBase& port_;
    WriteObserver onWrite_;
    ReadObserver onRead_;
    std::chrono::steady_clock::time_point start_;
};

}  // namespace jorvane_tool
