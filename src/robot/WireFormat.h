#pragma once

// Byte order and buffers shared by the robot model's commands: numbers go
// big-endian, positions and speeds are signed 16-bit on the wire.

#include <array>
#include <cstdint>
#include <initializer_list>

#include "jorvane/transport/CCplBase.h"

namespace robotwire {

// The protocol sends as many bytes as its table gives for the code, so a
// packet is always as long as the longest command, the unused bytes zero.
using Packet = std::array<std::uint8_t, kAnswerBufferSize>;
using Answer = std::array<std::uint8_t, kAnswerBufferSize>;

inline std::uint8_t highByte(std::int32_t value) {
    return static_cast<std::uint8_t>((static_cast<std::uint32_t>(value) >> 8) & 0xFFu);
}

inline std::uint8_t lowByte(std::int32_t value) {
    return static_cast<std::uint8_t>(static_cast<std::uint32_t>(value) & 0xFFu);
}

inline std::int16_t signed16(std::uint8_t high, std::uint8_t low) {
    return static_cast<std::int16_t>(static_cast<std::uint16_t>((high << 8) | low));
}

// The low 16 bits of a position, as the wire carries it.
inline std::int16_t low16(std::int32_t value) {
    return static_cast<std::int16_t>(static_cast<std::uint16_t>(static_cast<std::uint32_t>(value)));
}

inline Packet makePacket(std::initializer_list<std::uint8_t> bytes) {
    Packet packet{};
    std::size_t i = 0;
    for (std::uint8_t b : bytes) {
        packet[i++] = b;
    }
    return packet;
}

inline Answer exchangePacket(CCplBase& protocol, const Packet& packet,
                             std::uint8_t* answerLength = nullptr) {
    Answer answer{};
    std::uint8_t length = 0;
    protocol.exchange(packet.data(), answer.data(), length);
    if (answerLength != nullptr) {
        *answerLength = length;
    }
    return answer;
}

inline Answer exchangeCommand(CCplBase& protocol, std::initializer_list<std::uint8_t> bytes,
                              std::uint8_t* answerLength = nullptr) {
    return exchangePacket(protocol, makePacket(bytes), answerLength);
}

}  // namespace robotwire
