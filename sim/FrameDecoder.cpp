/*
 * Turns bytes that arrive in arbitrary pieces into frames. New bytes are appended to one buffer,
 * scanned from the front, and erased once they are used or rejected. After a scan the buffer is
 * either empty or begins with a start byte whose frame is still incomplete, and a quiet line is
 * what finally gives such a start up.
 */
#include "sim/FrameDecoder.h"

#include "jorvane/transport/Crc.h"

namespace orvsim {

namespace {

constexpr std::uint8_t kFrameStart = 0x01;
constexpr std::size_t kHeaderBytes = 3;
constexpr std::size_t kCrcBytes = 2;

}  // namespace

// The caller must already have checked that the header, N command bytes and both CRC bytes are in
// the buffer; nothing is bounds-checked here. The CRC covers the command bytes only, not the
// header.
bool FrameDecoder::crcMatches(std::size_t start) const {
    const std::size_t n = buffer_[start + 2];
    const std::uint8_t* command = buffer_.data() + start + kHeaderBytes;
    const std::uint16_t crc = computeCrc(command, static_cast<std::uint8_t>(n));
    return command[n] == (crc >> 8) && command[n + 1] == (crc & 0xFF);
}

// Returns the buffer size when there is no such frame. Only a matching CRC counts, since a stray
// 0x01 inside data could otherwise displace a frame that is still arriving.
std::size_t FrameDecoder::findCompleteFrame(std::size_t from) const {
    for (std::size_t s = from; s + kHeaderBytes <= buffer_.size(); ++s) {
        const std::size_t n = buffer_[s + 2];
        if (buffer_[s] == kFrameStart && n > 0 &&
            buffer_.size() - s >= kHeaderBytes + n + kCrcBytes && crcMatches(s)) {
            return s;
        }
    }
    return buffer_.size();
}

void FrameDecoder::feed(const std::uint8_t* bytes, std::size_t count,
                        std::vector<DecodedFrame>& out) {
    buffer_.insert(buffer_.end(), bytes, bytes + count);
    scan(out);
}

void FrameDecoder::lineIdle(std::vector<DecodedFrame>& out) {
    if (buffer_.empty()) {
        return;
    }
    buffer_.erase(buffer_.begin());
    ++skipped_;
    scan(out);
    // Whatever is still incomplete now stays until more bytes or the next
    // quiet spell.
}

void FrameDecoder::scan(std::vector<DecodedFrame>& out) {
    std::size_t start = 0;
    while (start < buffer_.size()) {
        if (buffer_[start] != kFrameStart) {
            ++start;
            ++skipped_;
            continue;
        }
        if (buffer_.size() - start < kHeaderBytes) {
            break;
        }
        const std::size_t n = buffer_[start + 2];
        if (n == 0) {
            ++start;
            ++skipped_;
            continue;
        }
        // N = 5 makes a frame of 3 + 5 + 2 = 10 bytes.
        const std::size_t total = kHeaderBytes + n + kCrcBytes;
        if (buffer_.size() - start < total) {
            // Still incomplete; but if a complete good frame already follows,
            // this was a false start and waiting would only delay that frame.
            const std::size_t next = findCompleteFrame(start + 1);
            if (next == buffer_.size()) {
                break;
            }
            skipped_ += next - start;
            start = next;
            continue;
        }
        const std::uint8_t* command = buffer_.data() + start + kHeaderBytes;
        const bool crcOk = crcMatches(start);
        DecodedFrame frame;
        frame.address = buffer_[start + 1];
        frame.command.assign(command, command + n);
        frame.crcOk = crcOk;
        out.push_back(std::move(frame));
        // A good frame is consumed whole. After a bad one only the start byte goes, so the same
        // bytes are scanned again and may yield further entries in out.
        if (crcOk) {
            start += total;
        } else {
            ++start;
            ++skipped_;
        }
    }
    // Erasing waits until the loop is done because start and the command pointer refer to
    // positions in the buffer.
    buffer_.erase(buffer_.begin(), buffer_.begin() + static_cast<std::ptrdiff_t>(start));
}

}  // namespace orvsim
