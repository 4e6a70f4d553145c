#pragma once

#include <cstdint>

// A byte device that writes and reads exact counts. The protocol layer
// borrows one; the serial port is the only implementation in the library.
class CCdlBase {
public:
    // Writes all count bytes and returns count, or throws.
    virtual std::int32_t write(const std::uint8_t* buffer, std::int32_t count) = 0;
    // Reads exactly count bytes within the device's time limit and returns
    // count, or throws.
    virtual std::int32_t read(std::uint8_t* buffer, std::int32_t count) = 0;
    virtual ~CCdlBase() = default;
};
