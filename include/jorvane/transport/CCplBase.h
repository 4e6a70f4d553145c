#pragma once

/// @file
/// The command protocol interface.

#include <cstdint>

#include "jorvane/transport/CCdlBase.h"

/// Size of every answer buffer handed to exchange().
constexpr int kAnswerBufferSize = 256;

/// A command protocol over a byte device: one command, one answer.
class CCplBase {
public:
    /// Starts the protocol over a borrowed device; false when the master
    /// controller's firmware query was not answered as expected.
    virtual bool init(CCdlBase& device, std::uint8_t address) = 0;
    /// Sends the command whose code is packet[0] and returns its answer in
    /// answer (kAnswerBufferSize bytes), its length in answerLength. answer is
    /// written only when a complete answer with a correct CRC has arrived.
    virtual void exchange(const std::uint8_t* packet, std::uint8_t* answer,
                          std::uint8_t& answerLength) = 0;
    /// Releases nothing borrowed: the device stays the caller's.
    virtual ~CCplBase() = default;
    /// The master controller's firmware version and revision from init(); 0 and 0 before.
    virtual void getMasterFirmware(std::int16_t& version, std::int16_t& revision) const = 0;
};
