#pragma once

/// @file
/// The byte device interface under the protocol.

#include <cstdint>

/// A byte device that writes and reads exact counts. The protocol layer
/// borrows one; the serial port is the only implementation in the library.
class CCdlBase {
public:
    /// Writes all count bytes and returns count, or throws.
    virtual std::int32_t write(const std::uint8_t* buffer, std::int32_t count) = 0;
    /// Reads exactly count bytes within the device's time limit and returns
    /// count, or throws.
    virtual std::int32_t read(std::uint8_t* buffer, std::int32_t count) = 0;
    /// Closes nothing itself; an implementation releases its device.
    virtual ~CCdlBase() = default;
    /// A new command begins (its repeats do not call this). A device on which
    /// answers to an earlier command may still arrive lets them come and
    /// drops them, so that none is read as the answer to this one.
    virtual void beginExchange() {}
};
