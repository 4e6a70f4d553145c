#pragma once

#include <gtest/gtest.h>

#include <algorithm>
#include <cstdint>
#include <deque>
#include <functional>
#include <vector>

#include "jorvane/common/Exception.h"
#include "jorvane/transport/CCdlBase.h"
#include "jorvane/transport/Crc.h"

using Bytes = std::vector<std::uint8_t>;

// A device whose answers and faults are scripted in advance and which records
// every frame written to it. A read with nothing scripted behaves like a
// silent arm: ReadNotCompleteException.
class ScriptedDevice : public CCdlBase {
public:
    using Fault = std::function<void()>;  // throws

    void answer(Bytes bytes) {
        reads_.push_back([bytes](std::uint8_t* buffer, std::int32_t count) {
            EXPECT_EQ(static_cast<std::int32_t>(bytes.size()), count) << "answer of the wrong size";
            std::copy_n(bytes.begin(), std::min<std::size_t>(bytes.size(), count), buffer);
            return count;
        });
    }
    void failRead(Fault fault) {
        reads_.push_back([fault](std::uint8_t*, std::int32_t) -> std::int32_t {
            fault();
            return 0;
        });
    }
    void failWrite(Fault fault) { writeFaults_.push_back(std::move(fault)); }

    std::int32_t write(const std::uint8_t* buffer, std::int32_t count) override {
        frames.emplace_back(buffer, buffer + count);
        if (!writeFaults_.empty()) {
            Fault fault = std::move(writeFaults_.front());
            writeFaults_.pop_front();
            fault();
        }
        return count;
    }

    std::int32_t read(std::uint8_t* buffer, std::int32_t count) override {
        readSizes.push_back(count);
        if (reads_.empty()) {
            throw ReadNotCompleteException("fake");
        }
        auto next = std::move(reads_.front());
        reads_.pop_front();
        return next(buffer, count);
    }

    std::vector<Bytes> frames;            // every write, in order
    std::vector<std::int32_t> readSizes;  // every read's count, in order

private:
    std::deque<std::function<std::int32_t(std::uint8_t*, std::int32_t)>> reads_;
    std::deque<Fault> writeFaults_;
};

// bytes followed by their CRC, high byte first, as the arm sends an answer.
inline Bytes withCrc(Bytes bytes) {
    const std::uint16_t crc = computeCrc(bytes.data(), static_cast<std::uint8_t>(bytes.size()));
    bytes.push_back(static_cast<std::uint8_t>(crc >> 8));
    bytes.push_back(static_cast<std::uint8_t>(crc & 0xFF));
    return bytes;
}
