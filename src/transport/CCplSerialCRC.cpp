/*
 * Frames a command with header and CRC, sends it and hands back the checked answer, repeating the
 * round when the answer is short or its CRC is wrong. Lengths come from commandLengths_, indexed
 * by the packet's first byte, so init fills that table before its own first exchange, the firmware
 * query. Header and frame buffers are members overwritten by each exchange, so calls on one object
 * must not overlap.
 */
#include "jorvane/transport/CCplSerialCRC.h"

#include <algorithm>
#include <stdexcept>

#include "jorvane/common/Exception.h"
#include "jorvane/transport/CommandTable.h"
#include "jorvane/transport/Crc.h"

namespace {

constexpr std::uint8_t kFrameStart = 0x01;
constexpr std::uint8_t kHeaderLength = 3;
constexpr std::uint8_t kCrcLength = 2;
constexpr std::uint8_t kMasterFirmwareQuery = 'B';
constexpr std::uint8_t kMasterFirmwareAnswer = 'b';
constexpr std::uint8_t kStatusDump = 'X';
constexpr int kMoreAttempts = 3;  // after the first: four attempts in all
// Counted after the first write, and anew for each attempt: at most 4 x 4 = 16 writes per
// exchange.
constexpr std::int16_t kRewrites = 3;

}  // namespace

bool CCplSerialCRC::init(CCdlBase& device, std::uint8_t address) {
    device_ = &device;
    setHeader(address);
    // Comes last because it already exchanges a command, which needs the device and the header.
    // False means the reply had the wrong first byte; exceptions from the exchange pass through.
    return loadCommandTable();
}

void CCplSerialCRC::getMasterFirmware(std::int16_t& version, std::int16_t& revision) const {
    version = mfwVersion_;
    revision = mfwRevision_;
}

bool CCplSerialCRC::loadCommandTable() {
    for (std::size_t code = 0; code < commandLengths_.size(); ++code) {
        commandLengths_[code] = jorvane::commandLengthOf(static_cast<std::uint8_t>(code));
    }

    const std::uint8_t query[1] = {kMasterFirmwareQuery};
    std::uint8_t answer[kAnswerBufferSize] = {};
    std::uint8_t length = 0;
    exchange(query, answer, length);
    if (answer[0] != kMasterFirmwareAnswer) {
        return false;
    }
    mfwVersion_ = static_cast<std::int16_t>(answer[1]);
    mfwRevision_ = static_cast<std::int16_t>(answer[2]);
    // This answer's length depends on the firmware just read, so the general table value is
    // replaced only after a valid reply.
    commandLengths_[kStatusDump].answer = jorvane::statusDumpLength(mfwVersion_, mfwRevision_);
    return true;
}

void CCplSerialCRC::setHeader(std::uint8_t address) {
    headerLength_ = kHeaderLength;
    header_[0] = kFrameStart;
    header_[1] = address;
    header_[2] = 0;
}

void CCplSerialCRC::exchange(const std::uint8_t* packet, std::uint8_t* answer,
                             std::uint8_t& answerLength) {
    if (device_ == nullptr) {
        throw std::logic_error("CCplSerialCRC::exchange before init");
    }
    if (packet == nullptr || answer == nullptr) {
        throw std::invalid_argument("CCplSerialCRC::exchange: no packet or answer buffer");
    }
    const std::uint8_t code = packet[0];
    const jorvane::CommandLength lengths = commandLengths_[code];
    // Only a code with both lengths 0 is refused; with an answer length of 0, the two CRC bytes
    // are still read.
    if (lengths.send == 0 && lengths.answer == 0) {
        throw std::invalid_argument("CCplSerialCRC::exchange: unknown command code " +
                                    std::to_string(code));
    }
    const std::uint8_t n = lengths.send;
    const std::uint8_t m = lengths.answer;

    sendBuffer_.fill(0);
    header_[2] = n;
    std::copy_n(header_.begin(), headerLength_, sendBuffer_.begin());
    std::copy_n(packet, n, sendBuffer_.begin() + headerLength_);
    // The CRC covers the payload alone, not the header, and goes high byte first. With n = 2 the
    // frame is 3 + 2 + 2 = 7 bytes, the CRC at indexes 5 and 6.
    const std::uint16_t crc = computeCrc(packet, n);
    sendBuffer_[headerLength_ + n] = static_cast<std::uint8_t>(crc >> 8);
    sendBuffer_[headerLength_ + n + 1] = static_cast<std::uint8_t>(crc & 0xFF);
    const auto frameSize = static_cast<std::uint8_t>(headerLength_ + n + kCrcLength);

    receiveBuffer_.fill(0);
    device_->beginExchange();
    for (int attempt = 0;; ++attempt) {
        // Outside the try: a write that still fails after its repeats ends the exchange without
        // another attempt.
        send(sendBuffer_.data(), frameSize, kRewrites);
        try {
            recv(receiveBuffer_.data(), static_cast<std::uint8_t>(m + kCrcLength), answerLength);
        } catch (const ReadNotCompleteException&) {
            if (attempt >= kMoreAttempts) {
                throw;
            }
            continue;
        } catch (const WrongCRCException&) {
            if (attempt >= kMoreAttempts) {
                throw;
            }
            continue;
        }
        // Copied only once the CRC matches, so a failed exchange leaves the caller's buffer as it
        // was. The CRC bytes are not passed on.
        std::copy_n(receiveBuffer_.begin(), m, answer);
        return;
    }
}

void CCplSerialCRC::send(const std::uint8_t* frame, std::uint8_t size, std::int16_t retries) {
    for (int repeats = 0;; ++repeats) {
        try {
            device_->write(frame, size);
            return;
        } catch (const WriteNotCompleteException&) {
            if (repeats >= retries) {
                throw;
            }
        }
    }
}

void CCplSerialCRC::recv(std::uint8_t* buffer, std::uint8_t size, std::uint8_t& received) {
    // The device returns only once all size bytes have come.
    device_->read(buffer, size);
    // Payload length without the CRC: size 5 gives 3, with the CRC in buffer[3] and buffer[4].
    // size must be at least 2.
    received = static_cast<std::uint8_t>(size - kCrcLength);
    const std::uint16_t crc = computeCrc(buffer, received);
    if (buffer[size - 2] != static_cast<std::uint8_t>(crc >> 8) ||
        buffer[size - 1] != static_cast<std::uint8_t>(crc & 0xFF)) {
        throw WrongCRCException();
    }
}
