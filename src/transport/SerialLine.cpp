#include "transport/SerialLine.h"

#include <stdexcept>
#include <utility>

#include "jorvane/common/Exception.h"

namespace jorvane {
namespace {

void checkBuffer(const void* buffer, std::int32_t count, const char* operation) {
    if (count < 0) {
        throw std::invalid_argument(std::string("CCdlCOM::") + operation + ": negative count");
    }
    if (count > 0 && buffer == nullptr) {
        throw std::invalid_argument(std::string("CCdlCOM::") + operation + ": no buffer");
    }
}

}  // namespace

SerialLine::SerialLine(std::string name, std::int32_t readTimeout,
                       std::unique_ptr<SerialBackend> backend)
    : name_(std::move(name)), readTimeout_(readTimeout), backend_(std::move(backend)) {}

std::int32_t SerialLine::write(const std::uint8_t* buffer, std::int32_t count) {
    checkBuffer(buffer, count, "write");
    // A repeat answered after an earlier attempt timed out: its late answer
    // may still come, and this frame is a new command.
    if (lateAnswerPossible_ && lastReadComplete_) {
        discardLateAnswers();
    }
    // Input is dropped too: whatever is there answers an earlier frame, and
    // read as the answer to this one it would misalign every later answer.
    backend_->dropOutputAndInput();
    lastWrite_ = SerialBackend::Clock::now();
    backend_->writeAll(buffer, count);
    return count;
}

std::int32_t SerialLine::read(std::uint8_t* buffer, std::int32_t count) {
    checkBuffer(buffer, count, "read");
    std::optional<SerialBackend::Clock::time_point> deadline;
    if (readTimeout_ > 0) {
        deadline = SerialBackend::Clock::now() + std::chrono::milliseconds(readTimeout_);
    }
    const std::int32_t got = backend_->readUntil(buffer, count, deadline);
    if (got != count) {
        lateAnswerPossible_ = true;
        lastReadComplete_ = false;
        throw ReadNotCompleteException(name_);
    }
    lastReadComplete_ = true;
    // A surplus answers nothing that was asked.
    backend_->dropInput();
    return got;
}

void SerialLine::beginExchange() {
    if (lateAnswerPossible_) {
        discardLateAnswers();
    }
}

void SerialLine::discardLateAnswers() {
    backend_->discardInputUntil(lastWrite_ + 2 * std::chrono::milliseconds(readTimeout_));
    lateAnswerPossible_ = false;
}

}  // namespace jorvane
