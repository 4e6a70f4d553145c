/*
 * Holds computeCrc to fixed results, the empty block among them, and then to Boost's CRC over
 * random blocks of each length from 0 to 255.
 */
#include <gtest/gtest.h>

#include <boost/crc.hpp>

#include <random>
#include <string>
#include <vector>

#include "jorvane/transport/Crc.h"

namespace {

TEST(Crc, KnownValues) {
    const std::string check = "123456789";
    EXPECT_EQ(computeCrc(reinterpret_cast<const std::uint8_t*>(check.data()), 9), 0xBB3D);
    EXPECT_EQ(computeCrc(nullptr, 0), 0x0000);
    const std::uint8_t query[] = {0x42};
    EXPECT_EQ(computeCrc(query, 1), 0x3180);
}

// Boost's CRC-16 is the same published CRC-16/ARC, computed bit by bit.
TEST(Crc, AgreesWithAnIndependentImplementation) {
    // The fixed seed gives the same blocks on each run, so a failing length can be run again.
    std::mt19937 random(20261222);
    std::uniform_int_distribution<int> byte(0, 255);
    // The length is passed as a std::uint8_t, so 255 is the longest block there can be.
    for (int length = 0; length <= 255; ++length) {
        std::vector<std::uint8_t> block(static_cast<std::size_t>(length));
        for (auto& b : block) {
            b = static_cast<std::uint8_t>(byte(random));
        }
        boost::crc_16_type oracle;
        oracle.process_bytes(block.data(), block.size());
        ASSERT_EQ(computeCrc(block.data(), static_cast<std::uint8_t>(length)), oracle.checksum())
            << "length " << length;
    }
}

}  // namespace
