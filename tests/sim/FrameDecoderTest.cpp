/*
 * Builds serial frames and checks that FrameDecoder finds them however the stream is cut into
 * pieces and whatever noise surrounds them. A frame is 0x01, an address, the command length, the
 * command and a CRC over the command alone, high byte first. feed appends finished frames to the
 * caller's vector and may hold back a partial one, which lineIdle drops. Frames with a wrong CRC
 * are delivered too, with crcOk false, and goodOnly filters them out.
 */
#include <gtest/gtest.h>

#include <random>
#include <string>
#include <vector>

#include "jorvane/transport/Crc.h"
#include "sim/FrameDecoder.h"

namespace {

using Bytes = std::vector<std::uint8_t>;
using orvsim::DecodedFrame;
using orvsim::FrameDecoder;

// Length is a single byte, so a command may have at most 255 bytes. For example, frame(24, {0x42})
// gives 01 18 01 42 31 80.
Bytes frame(std::uint8_t address, const Bytes& command) {
    Bytes f{0x01, address, static_cast<std::uint8_t>(command.size())};
    f.insert(f.end(), command.begin(), command.end());
    const std::uint16_t crc = computeCrc(command.data(), static_cast<std::uint8_t>(command.size()));
    f.push_back(static_cast<std::uint8_t>(crc >> 8));
    f.push_back(static_cast<std::uint8_t>(crc & 0xFF));
    return f;
}

Bytes join(std::initializer_list<Bytes> parts) {
    Bytes all;
    for (const Bytes& p : parts) {
        all.insert(all.end(), p.begin(), p.end());
    }
    return all;
}

// Feeds everything in one call and never signals an idle line, so a frame still incomplete at the
// end is not in the result.
std::vector<DecodedFrame> decodeAll(const Bytes& stream) {
    FrameDecoder decoder;
    std::vector<DecodedFrame> out;
    decoder.feed(stream.data(), stream.size(), out);
    return out;
}

std::vector<DecodedFrame> goodOnly(const std::vector<DecodedFrame>& frames) {
    std::vector<DecodedFrame> good;
    for (const DecodedFrame& f : frames) {
        if (f.crcOk) {
            good.push_back(f);
        }
    }
    return good;
}

TEST(SimFrameDecoder, DecodesTheFirmwareQueryFrame) {
    // The bytes are written out rather than built with frame, which ties the CRC to a fixed value
    // instead of to whatever computeCrc returns.
    const std::vector<DecodedFrame> frames = decodeAll({0x01, 0x18, 0x01, 0x42, 0x31, 0x80});
    ASSERT_EQ(frames.size(), 1U);
    EXPECT_TRUE(frames[0].crcOk);
    EXPECT_EQ(frames[0].address, 0x18);
    EXPECT_EQ(frames[0].command, Bytes{0x42});
}

TEST(SimFrameDecoder, FindsEveryGoodFrameWhateverSurroundsIt) {
    const Bytes query = frame(24, {0x42});
    const Bytes state = frame(24, {0x44, 0x03});
    Bytes badCrc = frame(24, {0x44, 0x01});
    // Inverting the low CRC byte guarantees a mismatch while start, address and length stay valid.
    badCrc.back() ^= 0xFF;
    struct Case {
        const char* name;
        Bytes stream;
        std::vector<Bytes> commands;
    };
    // With a stray start byte, the following 01 18 read as address 1 and length 24, a frame that
    // never fills up, so the query must be found inside it. In the last case length 4 takes 01 18
    // 01 42 as the command and 31 80 as its CRC.
    const std::vector<Case> cases = {
        {"back to back", join({query, state}), {{0x42}, {0x44, 0x03}}},
        {"garbage before", join({{0x55, 0xAA, 0x00, 0xFF}, query}), {{0x42}}},
        {"a stray start byte before", join({{0x01}, query}), {{0x42}}},
        {"zero length header before", join({{0x01, 0x18, 0x00}, state}), {{0x44, 0x03}}},
        {"bad CRC, then a good frame", join({badCrc, state}), {{0x44, 0x03}}},
        // A false start whose length swallows the real frame: once its CRC
        // fails the decoder looks again inside it.
        {"false start covering a frame", join({{0x01, 0x18, 0x04}, query, {0, 0}}), {{0x42}}},
    };
    for (const Case& c : cases) {
        const std::vector<DecodedFrame> good = goodOnly(decodeAll(c.stream));
        // Checking the count first keeps the indexing below within both vectors.
        ASSERT_EQ(good.size(), c.commands.size()) << c.name;
        for (std::size_t i = 0; i < good.size(); ++i) {
            EXPECT_EQ(good[i].command, c.commands[i]) << c.name;
        }
    }
}

TEST(SimFrameDecoder, ReportsABadCrcAndAnotherAddressWithoutHidingThem) {
    Bytes bad = frame(24, {0x42});
    // Index 4 is the high CRC byte, after start, address, length and one command byte.
    bad[4] ^= 0x01;
    const std::vector<DecodedFrame> badFrames = decodeAll(bad);
    // The number of bad frames is left open, because the decoder searches on inside a frame that
    // failed.
    ASSERT_FALSE(badFrames.empty());
    EXPECT_FALSE(badFrames[0].crcOk);
    EXPECT_TRUE(goodOnly(badFrames).empty());

    const std::vector<DecodedFrame> other = decodeAll(frame(25, {0x42}));
    ASSERT_EQ(other.size(), 1U);
    EXPECT_TRUE(other[0].crcOk);
    // The decoder does not filter by address; whoever reads the frames has to do that.
    EXPECT_EQ(other[0].address, 25);
}

TEST(SimFrameDecoder, AssemblesAFrameFedOneByteAtATime) {
    const Bytes f = frame(24, {0x43, 0x03, 0x18, 0x04, 0xB0});
    FrameDecoder decoder;
    std::vector<DecodedFrame> out;
    // Stops one byte short of the end: nothing may be delivered before the last CRC byte has
    // arrived.
    for (std::size_t i = 0; i + 1 < f.size(); ++i) {
        decoder.feed(&f[i], 1, out);
        EXPECT_TRUE(out.empty());
    }
    decoder.feed(&f.back(), 1, out);
    ASSERT_EQ(out.size(), 1U);
    EXPECT_EQ(out[0].command, (Bytes{0x43, 0x03, 0x18, 0x04, 0xB0}));
    EXPECT_FALSE(decoder.pending());
}

TEST(SimFrameDecoder, AStalledFalseStartNeitherHidesTheNextFrameNorLingers) {
    // A false start announcing 200 bytes would swallow what follows.
    const Bytes falseStart = {0x01, 0x18, 0xC8};
    const Bytes echo = frame(24, {0x5A});
    FrameDecoder decoder;
    std::vector<DecodedFrame> out;
    decoder.feed(falseStart.data(), falseStart.size(), out);
    EXPECT_TRUE(out.empty());
    EXPECT_TRUE(decoder.pending());
    decoder.feed(echo.data(), echo.size(), out);
    // The false start would need 205 bytes and has 9, so the decoder must deliver the echo without
    // waiting for it to fill up. Delivering the echo also discards the false start.
    ASSERT_EQ(goodOnly(out).size(), 1U);
    EXPECT_EQ(goodOnly(out)[0].command, Bytes{0x5A});
    EXPECT_FALSE(decoder.pending());

    out.clear();
    decoder.feed(falseStart.data(), falseStart.size(), out);
    decoder.lineIdle(out);  // the line went quiet: the partial is dropped
    EXPECT_FALSE(decoder.pending());
    EXPECT_TRUE(out.empty());
}

TEST(SimFrameDecoder, FindsEveryFrameInSeededNoiseFedInRandomPieces) {
    // The fixed seed makes a failure repeatable with the same standard library; another library's
    // distributions may draw other numbers.
    std::mt19937 rng(2024);
    std::uniform_int_distribution<int> byte(0, 255);
    std::uniform_int_distribution<int> small(0, 12);
    Bytes stream;
    std::vector<Bytes> sent;
    for (int i = 0; i < 300; ++i) {
        // Zero to twelve noise bytes go before each frame, so some frames follow directly on the
        // one before.
        for (int g = small(rng); g > 0; --g) {
            // Noise rich in start bytes, the hardest kind.
            stream.push_back(g % 3 == 0 ? 0x01 : static_cast<std::uint8_t>(byte(rng)));
        }
        // One to 13 bytes, since a command length of zero makes no frame.
        Bytes command(static_cast<std::size_t>(1 + small(rng)));
        for (std::uint8_t& b : command) {
            b = static_cast<std::uint8_t>(byte(rng));
        }
        sent.push_back(command);
        const Bytes f = frame(24, command);
        stream.insert(stream.end(), f.begin(), f.end());
    }
    FrameDecoder decoder;
    std::vector<DecodedFrame> out;
    for (std::size_t at = 0; at < stream.size();) {
        // Pieces of 1 to 13 bytes, cut to what is left, ignore frame borders; being at least one,
        // they always move the loop on.
        const std::size_t piece = std::min<std::size_t>(stream.size() - at, 1 + small(rng));
        decoder.feed(stream.data() + at, piece, out);
        at += piece;
    }
    std::vector<Bytes> found;
    for (const DecodedFrame& f : goodOnly(out)) {
        if (f.address == 24) {
            found.push_back(f.command);
        }
    }
    // Comparing the whole lists also catches a wrong order, a duplicate or a frame made up from
    // noise.
    EXPECT_EQ(found, sent);
}

}  // namespace
