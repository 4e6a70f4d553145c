#pragma once

/// @file
/// The CRC-framed protocol the arm speaks.

#include <array>
#include <cstdint>

#include "jorvane/transport/CCplSerial.h"
#include "jorvane/transport/CommandTable.h"

/// The CRC-framed protocol: 0x01, address, N, N command bytes, CRC high, low;
/// answers are M bytes and their CRC. Failed reads and bad CRCs are retried,
/// four attempts in all.
class CCplSerialCRC : public CCplSerial {
public:
    /// A protocol over no device yet; init() gives it one.
    CCplSerialCRC() = default;

    /// @throw what exchange() throws during the firmware query
    bool init(CCdlBase& device, std::uint8_t address) override;
    /// @throw std::invalid_argument for a command code the table does not know
    ///        (nothing is sent); ReadNotCompleteException, WrongCRCException
    ///        after four attempts; other device errors at once;
    ///        std::logic_error before init
    void exchange(const std::uint8_t* packet, std::uint8_t* answer,
                  std::uint8_t& answerLength) override;
    /// The version and revision of the master's firmware answer; 0 and 0 when it was not 'b'.
    void getMasterFirmware(std::int16_t& version, std::int16_t& revision) const override;

    /// Command-table entries, for callers and tests.
    std::uint8_t sendLength(std::uint8_t code) const { return commandLengths_[code].send; }
    /// Answer bytes before the CRC of command code, 0 for an unknown one.
    std::uint8_t answerLength(std::uint8_t code) const { return commandLengths_[code].answer; }

protected:
    /// Fills the command table and sends the firmware query 'B'; false when it is not answered with
    /// 'b'.
    virtual bool loadCommandTable();
    /// The frame header: 0x01, address and the length byte.
    virtual void setHeader(std::uint8_t address);
    /// Writes a frame, repeating it up to retries times after a write not complete.
    virtual void send(const std::uint8_t* frame, std::uint8_t size, std::int16_t retries);
    /// Reads size bytes (answer and CRC); received is the answer's length.
    virtual void recv(std::uint8_t* buffer, std::uint8_t size, std::uint8_t& received);

private:
    CCdlBase* device_ = nullptr;  ///< borrowed
    std::int16_t mfwVersion_ = 0;
    std::int16_t mfwRevision_ = 0;
    std::uint8_t headerLength_ = 0;
    std::array<std::uint8_t, 256> header_{};
    std::array<jorvane::CommandLength, 256> commandLengths_{};
    std::array<std::uint8_t, 256> sendBuffer_{};
    std::array<std::uint8_t, 256> receiveBuffer_{};
};
