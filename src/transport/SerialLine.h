#pragma once

#include <cstdint>
#include <memory>
#include <string>

#include "transport/SerialBackend.h"

namespace jorvane {

// The arm's rules for a serial line, over any platform's backend: exact
// counts, a time limit for every read, input dropped before a frame goes out
// and after its answer has come, and the late answers after a time-out.
//
// After a read has timed out, answers may still come late, and with a good
// CRC: to the frame that timed out, or to a repeat whose read took that late
// answer instead of its own. Read during the next command they would be taken
// for its answer, so the next command first lets the last frame sent have two
// read time-outs to be answered and drops what arrives meanwhile.
class SerialLine {
public:
    // readTimeout in ms; 0 or less reads without a limit.
    SerialLine(std::string name, std::int32_t readTimeout, std::unique_ptr<SerialBackend> backend);

    // @throw std::invalid_argument, DeviceWriteException, WriteNotCompleteException
    std::int32_t write(const std::uint8_t* buffer, std::int32_t count);
    // @throw std::invalid_argument, DeviceReadException, ReadNotCompleteException
    std::int32_t read(std::uint8_t* buffer, std::int32_t count);
    // A new command begins: late answers go first.
    void beginExchange();

private:
    void discardLateAnswers();

    std::string name_;
    std::int32_t readTimeout_;
    std::unique_ptr<SerialBackend> backend_;
    bool lateAnswerPossible_ = false;
    bool lastReadComplete_ = true;
    SerialBackend::Clock::time_point lastWrite_{};
};

}  // namespace jorvane
