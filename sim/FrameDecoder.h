#pragma once

#include <cstddef>
#include <cstdint>
#include <vector>

namespace orvsim {

// A frame as it came off the line: 0x01, address, N, N command bytes, CRC
// high, low.
struct DecodedFrame {
    std::uint8_t address = 0;
    std::vector<std::uint8_t> command;  // the N command bytes
    bool crcOk = false;
};

// Cuts frames out of a byte stream the way a bus node listens: it waits for
// 0x01, takes the length from the header and checks the CRC. A false start
// (bad CRC, zero length) is given up one byte at a time, so a real frame
// inside the rejected bytes is still found. Pure: no I/O, no clock.
class FrameDecoder {
public:
    // Appends every complete frame found to out, good or not (so bad CRCs
    // can be logged).
    void feed(const std::uint8_t* bytes, std::size_t count, std::vector<DecodedFrame>& out);
    // The line went quiet with a partial frame pending: give up its first
    // byte and look again, as a node's inter-character time-out does.
    void lineIdle(std::vector<DecodedFrame>& out);

    bool pending() const { return !buffer_.empty(); }
    std::size_t skippedBytes() const { return skipped_; }

private:
    void scan(std::vector<DecodedFrame>& out);
    bool crcMatches(std::size_t start) const;
    std::size_t findCompleteFrame(std::size_t from) const;

    std::vector<std::uint8_t> buffer_;
    std::size_t skipped_ = 0;
};

}  // namespace orvsim
