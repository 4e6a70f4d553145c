/*
 * Answers an arm object's commands from a small in-memory model of each motor, with no timing
 * involved. The base class hands each packet to play(), which first decides whether the read is
 * lost and otherwise lets answerTo() update the model and fill the reply. Tests script the model
 * through the public members and read back what was sent with log(), whose lines come from
 * describe().
 */
#pragma once

#include <array>
#include <cstdint>
#include <cstring>
#include <deque>
#include <stdexcept>
#include <string>
#include <vector>

#include "jorvane/common/Exception.h"
#include "jorvane/transport/CommandTable.h"
#include "robot/RecordingProtocol.h"

// The recording protocol playing the motors of an arm just well enough for
// the arm object: it answers from a tiny model of each motor (slave IDs
// 1..n). Targets are reached at once unless a motor is told otherwise; 'D'
// reads report the scripted velocities, then 0.
class FakeArmProtocol : public jorvane_test::RecordingProtocol {
public:
    struct Motor {
        std::int16_t position = 0;
        std::int32_t status = 88;
        // When false, ordinary and group targets leave the position unchanged, as for a motor that
        // is still on its way. A 'C' with the high bit set moves the position regardless.
        bool arrivesAtOnce = true;
        std::deque<std::int16_t> velocities;
        // 'D' reads answered (false) or lost on the line (true) in turn, then answered.
        std::deque<bool> lostReads;
        // Index k holds request byte k + 2, here and in dyl; the 'V' answers are assembled from
        // these indexes.
        std::array<std::uint8_t, 9> scp{};   // the 'K' bytes 2..10 last written
        std::array<std::uint8_t, 10> dyl{};  // the 'O' bytes 2..11 last written
    };

    explicit FakeArmProtocol(int motorCount = 0) : motors(static_cast<std::size_t>(motorCount)) {
        firmwareVersion = 4;
        firmwareRevision = 42;
        // The lambda keeps this object's address, so the fake must stay where it was constructed
        // and not be copied or moved while in use.
        setResponder([this](const jorvane_test::Bytes& packet) { return play(packet); });
    }

    // An nmp arm answers the kind probe and reads parameters back in the
    // "_nmp" layouts; a classic one stays silent to the probe.
    bool nmp = true;
    // Index i is slave i + 1.
    std::vector<Motor> motors;

    // One line per command, e.g. "APS 1 8 -31000", "S 2 3 25 25 0", "SCP 1".
    std::vector<std::string> log() const {
        std::vector<std::string> lines;
        for (const auto& r : packets()) {
            lines.push_back(describe(r));
        }
        return lines;
    }
    void clear() { clearRecord(); }

    // The high bit of a 'C' request's slave byte selects the word APS and is then masked off. The
    // bytes 'C', 0x81, 8, 0x86, 0xE8 thus become "APS 1 8 -31000". Commands without a case of
    // their own yield just their letter.
    static std::string describe(const std::vector<std::uint8_t>& r) {
        auto word = [&](int i) {
            return std::to_string(static_cast<std::int16_t>(r[i] << 8 | r[i + 1]));
        };
        switch (r[0]) {
            case 'C':
                return std::string(r[1] & 0x80 ? "APS " : "TPS ") + std::to_string(r[1] & 0x7F) +
                       " " + std::to_string(r[2]) + " " + word(3);
            case 'S':
                return "S " + std::to_string(r[1]) + " " + std::to_string(r[2]) + " " +
                       std::to_string(r[3]) + " " + std::to_string(r[4]) + " " +
                       std::to_string(r[5]);
            case 'K':
                return "SCP " + std::to_string(r[1]);
            case 'O':
                return "DYL " + std::to_string(r[1]);
            case 'V':
                return "V " + std::to_string(r[1]) + " " + std::to_string(r[2]);
            case 'D':
                return "PVP " + std::to_string(r[1]);
            case 'N':
                return "N " + std::to_string(r[1]);
            default:
                return std::string(1, static_cast<char>(r[0]));
        }
    }

private:
    Reply play(const jorvane_test::Bytes& packet) {
        // A lost read is a reply without bytes that carries the exception to raise.
        const auto lost = [] {
            return Reply{{}, std::make_exception_ptr(ReadNotCompleteException("fake"))};
        };
        if (packet[0] == 'A' && packet[1] == 0 && packet[2] == 0 && !nmp) {
            return lost();
        }
        if (packet[0] == 'D') {
            std::deque<bool>& reads = motor(packet[1]).lostReads;
            // With {true, false} the first 'D' is lost and the second answered, as are the ones
            // after it. A lost read returns before answerTo(), so it uses up no scripted velocity.
            const bool readLost = !reads.empty() && reads.front();
            if (!reads.empty()) {
                reads.pop_front();
            }
            if (readLost) {
                return lost();
            }
        }
        std::uint8_t reply[kAnswerBufferSize] = {};
        reply[0] = packet[0];
        reply[1] = 1;
        answerTo(packet.data(), reply);
        // The table gives each command's answer length, so the arm receives only that many bytes
        // of the zeroed buffer.
        return {jorvane_test::Bytes(reply, reply + jorvane::commandLengthOf(packet[0]).answer),
                nullptr};
    }

    // Drops the high bit and counts from 0, so both 1 and 0x81 give the first motor. An unknown
    // slave makes at() throw; 0 does too, since -1 becomes a huge index.
    Motor& motor(std::uint8_t slave) {
        return motors.at(static_cast<std::size_t>((slave & 0x7F) - 1));
    }

    void answerTo(const std::uint8_t* p, std::uint8_t* reply) {
        const auto word = [&](int i) { return static_cast<std::int16_t>(p[i] << 8 | p[i + 1]); };
        switch (p[0]) {
            case 'C': {
                Motor& m = motor(p[1]);
                // With the high bit set, the word becomes the present position at once. Without
                // it, only flag 24 is a target that moves the model; other flags change nothing.
                if (p[1] & 0x80) {
                    m.position = word(3);
                } else if (p[2] == 24 && m.arrivesAtOnce) {
                    m.position = word(3);
                }
                break;
            }
            case 'D': {
                Motor& m = motor(p[1]);
                // Each answered read takes one scripted velocity; once they are used up the motor
                // reports 0, so it appears to stand still.
                std::int16_t velocity = 0;
                if (!m.velocities.empty()) {
                    velocity = m.velocities.front();
                    m.velocities.pop_front();
                }
                reply[2] = static_cast<std::uint8_t>(m.status);
                reply[3] = static_cast<std::uint8_t>(m.position >> 8);
                reply[4] = static_cast<std::uint8_t>(m.position);
                reply[5] = static_cast<std::uint8_t>(velocity >> 8);
                reply[6] = static_cast<std::uint8_t>(velocity);
                break;
            }
            case 'P':
                // Bit i of byte 2 says whether motor i takes part, and its target starts at byte 5
                // + 4 * i: 5 for the first motor, 13 for the third. One such command reaches five
                // motors at most.
                for (std::size_t i = 0; i < 5 && i < motors.size(); ++i) {
                    if ((p[2] >> i & 1) && motors[i].arrivesAtOnce) {
                        motors[i].position = word(5 + 4 * static_cast<int>(i));
                    }
                }
                break;
            case 'K':
                std::memcpy(motor(p[1]).scp.data(), p + 2, 9);
                break;
            case 'O':
                std::memcpy(motor(p[1]).dyl.data(), p + 2, 10);
                break;
            case 'V': {
                const Motor& m = motor(p[1]);
                if (p[2] == 1) {
                    std::memcpy(reply + 3, m.scp.data(), 9);
                } else if (nmp) {
                    // Both kinds return the same stored bytes, but the classic layout places the
                    // last five two bytes later: bytes 4 to 7 go to reply 5 onwards for nmp and 7
                    // onwards for classic, and byte 9 goes to 9 or 11.
                    reply[3] = m.dyl[0];
                    std::memcpy(reply + 5, m.dyl.data() + 4, 4);
                    reply[9] = m.dyl[9];
                } else {
                    reply[3] = m.dyl[0];
                    std::memcpy(reply + 7, m.dyl.data() + 4, 4);
                    reply[11] = m.dyl[9];
                }
                break;
            }
            case 'N':
                // Positions take two bytes per motor, high byte first, so the third motor's fill
                // reply 5 and 6. Status takes one byte each, which puts the third motor's at reply
                // 3. Both start at byte 1 and overwrite the 1 that play() stored there.
                for (std::size_t i = 0; i < motors.size(); ++i) {
                    if (p[1] == 3) {
                        reply[1 + 2 * i] = static_cast<std::uint8_t>(motors[i].position >> 8);
                        reply[2 + 2 * i] = static_cast<std::uint8_t>(motors[i].position);
                    } else {
                        reply[1 + i] = static_cast<std::uint8_t>(motors[i].status);
                    }
                }
                break;
            default:
                break;
        }
    }
};
