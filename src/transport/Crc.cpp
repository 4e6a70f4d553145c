/*
 * Computes a 16-bit CRC a byte at a time, starting from 0, with lookup tables built at compile
 * time.
 */
#include "jorvane/transport/Crc.h"

#include <array>

namespace {

struct CrcTables {
    std::array<std::uint8_t, 256> high{};
    std::array<std::uint8_t, 256> low{};
};

// The standard byte-wise table of the reflected polynomial 0xA001, split
// into its entries' high and low bytes.
constexpr CrcTables makeTables() {
    CrcTables tables{};
    for (unsigned i = 0; i < 256; ++i) {
        unsigned value = i;
        for (int bit = 0; bit < 8; ++bit) {
            value = (value & 1U) != 0 ? (value >> 1) ^ 0xA001U : value >> 1;
        }
        tables.high[i] = static_cast<std::uint8_t>(value >> 8);
        tables.low[i] = static_cast<std::uint8_t>(value & 0xFFU);
    }
    return tables;
}

constexpr CrcTables kTables = makeTables();

}  // namespace

std::uint16_t computeCrc(const std::uint8_t* data, std::uint8_t length) {
    std::uint8_t high = 0;
    std::uint8_t low = 0;
    for (std::uint8_t k = 0; k < length; ++k) {
        // low is replaced before high because it needs the old high. The single byte 0x01 gives i
        // = 1, whose entry is 0xC0C1, so the result is 0xC0C1; a length of 0 returns 0.
        const std::uint8_t i = data[k] ^ low;
        low = kTables.low[i] ^ high;
        high = kTables.high[i];
    }
    return static_cast<std::uint16_t>((high << 8) | low);
}
