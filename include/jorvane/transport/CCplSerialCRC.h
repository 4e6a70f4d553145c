#pragma once

#include <array>
#include <cstdint>

#include "jorvane/transport/CCplSerial.h"
#include "jorvane/transport/CommandTable.h"

// The CRC-framed protocol: 0x01, address, N, N command bytes, CRC high, low;
// answers are M bytes and their CRC. Failed reads and bad CRCs are retried,
// four attempts in all.
class CCplSerialCRC : public CCplSerial {
public:
    CCplSerialCRC() = default;

    // @throw what exchange() throws during the firmware query
    bool init(CCdlBase& device, std::uint8_t address) override;
    // @throw std::invalid_argument for a command code the table does not know
    //        (nothing is sent); ReadNotCompleteException, WrongCRCException
    //        after four attempts; other device errors at once;
    //        std::logic_error before init
    void exchange(const std::uint8_t* packet, std::uint8_t* answer,
                  std::uint8_t& answerLength) override;
    void getMasterFirmware(std::int16_t& version, std::int16_t& revision) const override;

    // Command-table entries, for callers and tests.
    std::uint8_t sendLength(std::uint8_t code) const { return commandLengths_[code].send; }
    std::uint8_t answerLength(std::uint8_t code) const { return commandLengths_[code].answer; }

protected:
    virtual bool loadCommandTable();
    virtual void setHeader(std::uint8_t address);
    virtual void send(const std::uint8_t* frame, std::uint8_t size, std::int16_t retries);
    virtual void recv(std::uint8_t* buffer, std::uint8_t size, std::uint8_t& received);

private:
    CCdlBase* device_ = nullptr;  // borrowed
    std::int16_t mfwVersion_ = 0;
    std::int16_t mfwRevision_ = 0;
    std::uint8_t headerLength_ = 0;
    std::array<std::uint8_t, 256> header_{};
    std::array<jorvane::CommandLength, 256> commandLengths_{};
    std::array<std::uint8_t, 256> sendBuffer_{};
    std::array<std::uint8_t, 256> receiveBuffer_{};
};
