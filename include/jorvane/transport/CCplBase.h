#pragma once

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
    virtual ~CCplBase() = default;
    virtual void getMasterFirmware(std::int16_t& version, std::int16_t& revision) const = 0;
};
