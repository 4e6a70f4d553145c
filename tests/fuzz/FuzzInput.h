#pragma once

#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <stdexcept>
#include <string>

#include <boost/crc.hpp>

namespace fuzzharness {

// A harness found the library breaking a promise. Thrown, not asserted, so
// that the replay test reports it and the fuzzer stops on it as a crash.
class InvariantBroken : public std::logic_error {
public:
    explicit InvariantBroken(const std::string& what) : std::logic_error(what) {}
};

inline void require(bool condition, const std::string& what) {
    if (!condition) {
        throw InvariantBroken(what);
    }
}

// The fuzzer's bytes, handed out front to back; zeros once they run out.
class ByteSource {
public:
    ByteSource(const std::uint8_t* data, std::size_t size) : data_(data), size_(size) {}

    bool empty() const { return used_ >= size_; }
    std::size_t left() const { return size_ - used_; }

    std::uint8_t take() { return empty() ? 0 : data_[used_++]; }

    // Copies up to count bytes, zero-filling the rest; returns how many were real.
    std::size_t take(std::uint8_t* out, std::size_t count) {
        const std::size_t real = std::min(count, left());
        std::copy_n(data_ + used_, real, out);
        std::fill(out + real, out + count, std::uint8_t{0});
        used_ += real;
        return real;
    }

private:
    const std::uint8_t* data_;
    std::size_t size_;
    std::size_t used_ = 0;
};

// CRC-16/ARC from Boost: an oracle independent of the library's tables.
inline std::uint16_t referenceCrc(const std::uint8_t* data, std::size_t length) {
    boost::crc_optimal<16, 0x8005, 0, 0, true, true> crc;
    crc.process_bytes(data, length);
    return crc.checksum();
}

// True when the last two of size bytes are the CRC of the others, high first.
inline bool carriesGoodCrc(const std::uint8_t* bytes, std::size_t size) {
    if (size < 2) {
        return false;
    }
    const std::uint16_t crc = referenceCrc(bytes, size - 2);
    return bytes[size - 2] == (crc >> 8) && bytes[size - 1] == (crc & 0xFF);
}

}  // namespace fuzzharness
