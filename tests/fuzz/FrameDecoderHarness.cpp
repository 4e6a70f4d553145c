#include <algorithm>
#include <string>
#include <vector>

#include "FuzzInput.h"
#include "Harnesses.h"
#include "sim/FrameDecoder.h"

namespace fuzzharness {

namespace {

constexpr std::size_t kHeaderBytes = 3;
constexpr std::size_t kCrcBytes = 2;

bool frameAt(const std::vector<std::uint8_t>& stream, std::size_t at,
             const orvsim::DecodedFrame& f) {
    const std::size_t n = f.command.size();
    if (at + kHeaderBytes + n + kCrcBytes > stream.size()) {
        return false;
    }
    return stream[at] == 0x01 && stream[at + 1] == f.address && stream[at + 2] == n &&
           std::equal(f.command.begin(), f.command.end(),
                      stream.begin() + static_cast<std::ptrdiff_t>(at + kHeaderBytes));
}

// Every frame must be a real stretch of the stream, found in stream order,
// with crcOk telling the truth about the two bytes behind it; good frames
// never share bytes. The decoder may jump over bytes, so the frame is looked
// for at the first place it fits, not at the first place it occurs.
void checkAgainstStream(const std::vector<std::uint8_t>& stream,
                        const std::vector<orvsim::DecodedFrame>& frames) {
    std::size_t from = 0;
    for (const orvsim::DecodedFrame& f : frames) {
        require(!f.command.empty(), "a frame without command bytes");
        require(kHeaderBytes + f.command.size() + kCrcBytes <= stream.size(),
                "a frame longer than the bytes fed");
        const auto crcAgrees = [&](std::size_t at) {
            return f.crcOk ==
                   carriesGoodCrc(stream.data() + at + kHeaderBytes, f.command.size() + kCrcBytes);
        };
        bool present = false;
        std::size_t at = from;
        for (; at < stream.size(); ++at) {
            if (frameAt(stream, at, f)) {
                present = true;
                if (crcAgrees(at)) {
                    break;
                }
            }
        }
        require(present, "a frame that is not in the stream");
        require(at < stream.size(), "crcOk disagrees with the frame's CRC");
        const std::size_t end = at + kHeaderBytes + f.command.size() + kCrcBytes;
        from = f.crcOk ? end : at + 1;
    }
}

}  // namespace

void runFrameDecoder(const std::uint8_t* data, std::size_t size) {
    // The first bytes choose the chunk sizes, the rest is the line.
    ByteSource control(data, size < 8 ? size : 8);
    const std::vector<std::uint8_t> stream(data + (size < 8 ? size : 8), data + size);

    orvsim::FrameDecoder whole;
    std::vector<orvsim::DecodedFrame> all;
    whole.feed(stream.data(), stream.size(), all);
    checkAgainstStream(stream, all);

    orvsim::FrameDecoder pieces;
    std::vector<orvsim::DecodedFrame> chunked;
    std::size_t at = 0;
    std::uint8_t step = 0;
    while (at < stream.size()) {
        step = static_cast<std::uint8_t>(control.empty() ? step * 5 + 3 : control.take());
        std::size_t chunk = step % 17;  // empty chunks included
        if (chunk > stream.size() - at) {
            chunk = stream.size() - at;
        }
        pieces.feed(stream.data() + at, chunk, chunked);
        at += chunk;
    }
    // Which frames come out may depend on how the bytes arrive, as on a bus
    // whose nodes resynchronise by look-ahead; what every reading must keep
    // is that each frame is really on the line and its CRC verdict true.
    checkAgainstStream(stream, chunked);

    // Quiet spells give up a partial frame a byte at a time, and end.
    for (auto* decoder : {&whole, &pieces}) {
        std::vector<orvsim::DecodedFrame>& frames = decoder == &whole ? all : chunked;
        std::size_t idles = 0;
        while (decoder->pending()) {
            require(++idles <= stream.size(), "lineIdle does not drain a pending frame");
            decoder->lineIdle(frames);
        }
        checkAgainstStream(stream, frames);
    }
}

}  // namespace fuzzharness
