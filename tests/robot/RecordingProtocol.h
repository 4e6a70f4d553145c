#pragma once

// A CCplBase that records every command as it would go on the wire (exactly
// the send length of its code) and answers from a script. Shared by the
// tests of the layers above the protocol.

#include <algorithm>
#include <array>
#include <chrono>
#include <cstdint>
#include <deque>
#include <exception>
#include <functional>
#include <stdexcept>
#include <string>
#include <utility>
#include <vector>

#include "jorvane/transport/CCplBase.h"
#include "jorvane/transport/CommandTable.h"

namespace jorvane_test {

using Bytes = std::vector<std::uint8_t>;

class RecordingProtocol : public CCplBase {
public:
    // One scripted reply: answer bytes (padded with zeros to the code's
    // answer length) or an exception to throw instead.
    struct Reply {
        Bytes answer;
        std::exception_ptr error;
    };
    using Responder = std::function<Reply(const Bytes& packet)>;

    bool init(CCdlBase& /*device*/, std::uint8_t /*address*/) override { return true; }

    void exchange(const std::uint8_t* packet, std::uint8_t* answer,
                  std::uint8_t& answerLength) override {
        const jorvane::CommandLength lengths = jorvane::commandLengthOf(packet[0]);
        if (lengths.send == 0) {
            throw std::invalid_argument("unknown command code " + std::to_string(packet[0]));
        }
        Bytes sent(packet, packet + lengths.send);
        packets_.push_back(sent);
        times_.push_back(std::chrono::steady_clock::now());

        Reply reply;
        if (!script_.empty()) {
            reply = std::move(script_.front());
            script_.pop_front();
        } else {
            reply = responder_ ? responder_(sent) : accepted();
        }
        if (reply.error) {
            std::rethrow_exception(reply.error);
        }
        if (reply.answer.size() > kAnswerBufferSize) {
            throw std::logic_error("scripted answer longer than an answer buffer");
        }
        const std::size_t length = std::max<std::size_t>(lengths.answer, reply.answer.size());
        std::fill(answer, answer + length, std::uint8_t{0});
        std::copy(reply.answer.begin(), reply.answer.end(), answer);
        answerLength = static_cast<std::uint8_t>(length);
    }

    void getMasterFirmware(std::int16_t& version, std::int16_t& revision) const override {
        version = firmwareVersion;
        revision = firmwareRevision;
    }

    // Queue the reply to the next unanswered command.
    void answerNext(Bytes answer) { script_.push_back({std::move(answer), nullptr}); }
    template <class E>
    void failNext(E error) {
        script_.push_back({{}, std::make_exception_ptr(std::move(error))});
    }
    // Used when the script is empty; by default every command is accepted.
    void setResponder(Responder responder) { responder_ = std::move(responder); }
    std::size_t scriptLeft() const { return script_.size(); }

    const std::vector<Bytes>& packets() const { return packets_; }
    const std::vector<std::chrono::steady_clock::time_point>& times() const { return times_; }
    std::size_t count(std::uint8_t code) const {
        std::size_t n = 0;
        for (const Bytes& p : packets_) {
            n += p[0] == code ? 1 : 0;
        }
        return n;
    }
    void clearRecord() {
        packets_.clear();
        times_.clear();
    }

    // An answer whose success flag (byte 1) is set.
    static Reply accepted() { return {{0x00, 0x01}, nullptr}; }

    std::int16_t firmwareVersion = 0;
    std::int16_t firmwareRevision = 0;

private:
    std::deque<Reply> script_;
    Responder responder_;
    std::vector<Bytes> packets_;
    std::vector<std::chrono::steady_clock::time_point> times_;
};

}  // namespace jorvane_test
