#include "jorvane/transport/CCdlCOM.h"

#ifndef NOMINMAX
#define NOMINMAX
#endif
#ifndef WIN32_LEAN_AND_MEAN
#define WIN32_LEAN_AND_MEAN
#endif
#include <windows.h>

#include <chrono>
#include <stdexcept>

#include "jorvane/common/Exception.h"
#include "jorvane/common/Timer.h"

namespace {

constexpr DWORD kPortFlags = FILE_FLAG_WRITE_THROUGH | FILE_FLAG_NO_BUFFERING | FILE_ATTRIBUTE_NORMAL;

void checkBuffer(const void* buffer, std::int32_t count, const char* operation) {
    if (count < 0) {
        throw std::invalid_argument(std::string("CCdlCOM::") + operation + ": negative count");
    }
    if (count > 0 && buffer == nullptr) {
        throw std::invalid_argument(std::string("CCdlCOM::") + operation + ": no buffer");
    }
}

}  // namespace

struct CCdlCOM::Handle {
    HANDLE port = INVALID_HANDLE_VALUE;
    COMMTIMEOUTS savedTimeouts{};
    bool configured = false;  // only a configured port has time-outs to give back
    // After a read has timed out, answers may still come late, and with a
    // good CRC: to the frame that timed out, or to a repeat whose read took
    // that late answer instead of its own. Read during the next command they
    // would be taken for its answer, so beginExchange lets them come first.
    bool lateAnswerPossible = false;
    bool lastReadComplete = true;
    std::chrono::steady_clock::time_point lastWrite{};

    // Lets the answers to the last frame sent come for two read time-outs
    // and drops them.
    void discardLateAnswers(std::int32_t readTimeout) {
        const auto dueBy = lastWrite + 2 * std::chrono::milliseconds(readTimeout);
        std::uint8_t junk[256];
        while (std::chrono::steady_clock::now() < dueBy) {
            DWORD got = 0;
            if (!ReadFile(port, junk, sizeof junk, &got, nullptr)) {
                break;  // a line fault the write will report
            }
            if (got == 0) {
                Sleep(1);
            }
        }
        lateAnswerPossible = false;
    }

    static std::unique_ptr<Handle> open(const std::string& path, const std::string& name,
                                        const SerialPortDescription& description);

    Handle() = default;
    Handle(const Handle&) = delete;
    Handle& operator=(const Handle&) = delete;

    ~Handle() {
        if (port == INVALID_HANDLE_VALUE) {
            return;
        }
        if (configured) {
            FlushFileBuffers(port);
            SetCommTimeouts(port, &savedTimeouts);
        }
        CloseHandle(port);
    }
};

std::unique_ptr<CCdlCOM::Handle> CCdlCOM::Handle::open(const std::string& path,
                                                        const std::string& name,
                                                        const SerialPortDescription& description) {
    auto handle = std::make_unique<Handle>();
    handle->port = CreateFileA(path.c_str(), GENERIC_READ | GENERIC_WRITE, 0, nullptr,
                               OPEN_EXISTING, kPortFlags, nullptr);
    if (handle->port == INVALID_HANDLE_VALUE) {
        throw CannotOpenPortException(name, "info from win32-system not yet available");
    }

    const std::string mode = modeText(description);
    DCB control{};
    control.DCBlength = sizeof(DCB);
    if (!BuildCommDCBA(mode.c_str(), &control)) {
        throw CannotGetSetPortAttributesException(name);
    }
    // The mode text leaves flow control as the zero fill has it; these four
    // are cleared explicitly so that no handshake or error stop blocks the line.
    control.fOutxCtsFlow = FALSE;
    control.fOutX = FALSE;
    control.fInX = FALSE;
    control.fAbortOnError = FALSE;
    if (!SetCommState(handle->port, &control)) {
        throw CannotGetSetPortAttributesException(name);
    }

    PurgeComm(handle->port, PURGE_TXABORT | PURGE_RXABORT | PURGE_TXCLEAR | PURGE_RXCLEAR);

    COMMTIMEOUTS previous{};
    GetCommTimeouts(handle->port, &previous);
    // A read returns at once with whatever has arrived; read() polls.
    COMMTIMEOUTS immediate{MAXDWORD, 0, 0, 0, 0};
    if (!SetCommTimeouts(handle->port, &immediate)) {
        throw CannotGetSetPortAttributesException(name);
    }
    handle->savedTimeouts = previous;
    handle->configured = true;
    return handle;
}

std::string CCdlCOM::devicePathOf(std::int32_t port) { return portName(port); }

CCdlCOM::CCdlCOM(SerialPortDescription description) {
    const std::string name = portName(description.port);
    handle_ = Handle::open(name, name, description);
    name_ = name;
    description_ = description;
}

CCdlCOM::CCdlCOM(SerialPortDescription description, const std::string& devicePath) {
    handle_ = Handle::open(devicePath, devicePath, description);
    name_ = devicePath;
    description_ = description;
}

CCdlCOM::~CCdlCOM() = default;

std::int32_t CCdlCOM::write(const std::uint8_t* buffer, std::int32_t count) {
    if (!handle_ || handle_->port == INVALID_HANDLE_VALUE) {
        throw PortNotOpenException(name_);
    }
    checkBuffer(buffer, count, "write");
    // A repeat answered after an earlier attempt timed out: its late answer
    // may still come, and the next frame is a new command.
    if (handle_->lateAnswerPossible && handle_->lastReadComplete) {
        handle_->discardLateAnswers(description_.readTimeout);
    }
    // Input is dropped too: whatever is there answers an earlier frame, and
    // read as the answer to this one it would misalign every later answer.
    if (!PurgeComm(handle_->port, PURGE_TXABORT | PURGE_TXCLEAR | PURGE_RXCLEAR)) {
        throw DeviceWriteException(name_, "PurgeComm failed");
    }
    handle_->lastWrite = std::chrono::steady_clock::now();
    DWORD written = 0;
    if (!WriteFile(handle_->port, buffer, static_cast<DWORD>(count), &written, nullptr)) {
        throw DeviceWriteException(name_, "WriteFile failed");
    }
    if (written != static_cast<DWORD>(count)) {
        throw WriteNotCompleteException(name_);
    }
    return static_cast<std::int32_t>(written);
}

std::int32_t CCdlCOM::read(std::uint8_t* buffer, std::int32_t count) {
    if (!handle_ || handle_->port == INVALID_HANDLE_VALUE) {
        throw PortNotOpenException(name_);
    }
    checkBuffer(buffer, count, "read");
    CTimer timer(description_.readTimeout);
    timer.start();
    std::int32_t total = 0;
    // Busy poll: each ReadFile returns at once, so the answer's last byte is
    // seen as soon as the driver has it.
    while (total < count && !timer.expired()) {
        DWORD got = 0;
        if (!ReadFile(handle_->port, buffer + total, static_cast<DWORD>(count - total), &got,
                      nullptr)) {
            throw DeviceReadException(name_, "ReadFile failed");
        }
        total += static_cast<std::int32_t>(got);
    }
    if (total != count) {
        handle_->lateAnswerPossible = true;
        handle_->lastReadComplete = false;
        throw ReadNotCompleteException(name_);
    }
    handle_->lastReadComplete = true;
    if (!PurgeComm(handle_->port, PURGE_RXABORT | PURGE_RXCLEAR)) {
        throw DeviceReadException(name_, "PurgeComm failed");
    }
    return total;
}

void CCdlCOM::beginExchange() {
    if (handle_ && handle_->lateAnswerPossible) {
        handle_->discardLateAnswers(description_.readTimeout);
    }
}
