// The Win32 serial backend: a COM port whose reads return at once with what
// has arrived, polled until their deadline.

#include "jorvane/transport/CCdlCOM.h"

#ifndef NOMINMAX
#define NOMINMAX
#endif
#ifndef WIN32_LEAN_AND_MEAN
#define WIN32_LEAN_AND_MEAN
#endif
#include <windows.h>

#include <chrono>
#include <optional>
#include <string>
#include <utility>

#include "jorvane/common/Exception.h"
#include "transport/SerialBackend.h"

namespace {

using Clock = std::chrono::steady_clock;

constexpr DWORD kPortFlags =
    FILE_FLAG_WRITE_THROUGH | FILE_FLAG_NO_BUFFERING | FILE_ATTRIBUTE_NORMAL;

class Win32Backend : public jorvane::SerialBackend {
public:
    explicit Win32Backend(std::string name) : name_(std::move(name)) {}
    Win32Backend(const Win32Backend&) = delete;
    Win32Backend& operator=(const Win32Backend&) = delete;
    ~Win32Backend() override;

    void open(const std::string& path, const SerialPortDescription& description);

    void dropOutputAndInput() override {
        if (!PurgeComm(port_, PURGE_TXABORT | PURGE_TXCLEAR | PURGE_RXCLEAR)) {
            throw DeviceWriteException(name_, "PurgeComm failed");
        }
    }

    void dropInput() override {
        if (!PurgeComm(port_, PURGE_RXABORT | PURGE_RXCLEAR)) {
            throw DeviceReadException(name_, "PurgeComm failed");
        }
    }

    void writeAll(const std::uint8_t* buffer, std::int32_t count) override {
        DWORD written = 0;
        if (!WriteFile(port_, buffer, static_cast<DWORD>(count), &written, nullptr)) {
            throw DeviceWriteException(name_, "WriteFile failed");
        }
        if (written != static_cast<DWORD>(count)) {
            throw WriteNotCompleteException(name_);
        }
    }

    std::int32_t readUntil(std::uint8_t* buffer, std::int32_t count,
                           std::optional<Clock::time_point> deadline) override {
        std::int32_t total = 0;
        // Busy poll: each ReadFile returns at once, so the answer's last
        // byte is seen as soon as the driver has it.
        while (total < count && (!deadline || Clock::now() < *deadline)) {
            DWORD got = 0;
            if (!ReadFile(port_, buffer + total, static_cast<DWORD>(count - total), &got,
                          nullptr)) {
                throw DeviceReadException(name_, "ReadFile failed");
            }
            total += static_cast<std::int32_t>(got);
        }
        return total;
    }

    void discardInputUntil(Clock::time_point deadline) override {
        std::uint8_t junk[256];
        while (Clock::now() < deadline) {
            DWORD got = 0;
            if (!ReadFile(port_, junk, sizeof junk, &got, nullptr)) {
                return;  // a line fault the write will report
            }
            if (got == 0) {
                Sleep(1);
            }
        }
    }

private:
    std::string name_;
    HANDLE port_ = INVALID_HANDLE_VALUE;
    COMMTIMEOUTS savedTimeouts_{};
    bool configured_ = false;  // only a configured port has time-outs to give back
};

Win32Backend::~Win32Backend() {
    if (port_ == INVALID_HANDLE_VALUE) {
        return;
    }
    if (configured_) {
        FlushFileBuffers(port_);
        SetCommTimeouts(port_, &savedTimeouts_);
    }
    CloseHandle(port_);
}

void Win32Backend::open(const std::string& path, const SerialPortDescription& description) {
    port_ = CreateFileA(path.c_str(), GENERIC_READ | GENERIC_WRITE, 0, nullptr, OPEN_EXISTING,
                        kPortFlags, nullptr);
    if (port_ == INVALID_HANDLE_VALUE) {
        throw CannotOpenPortException(name_, "info from win32-system not yet available");
    }

    const std::string mode = modeText(description);
    DCB control{};
    control.DCBlength = sizeof(DCB);
    if (!BuildCommDCBA(mode.c_str(), &control)) {
        throw CannotGetSetPortAttributesException(name_);
    }
    // The mode text leaves flow control as the zero fill has it; these four
    // are cleared explicitly so that no handshake or error stop blocks the line.
    control.fOutxCtsFlow = FALSE;
    control.fOutX = FALSE;
    control.fInX = FALSE;
    control.fAbortOnError = FALSE;
    if (!SetCommState(port_, &control)) {
        throw CannotGetSetPortAttributesException(name_);
    }

    PurgeComm(port_, PURGE_TXABORT | PURGE_RXABORT | PURGE_TXCLEAR | PURGE_RXCLEAR);

    COMMTIMEOUTS previous{};
    GetCommTimeouts(port_, &previous);
    // A read returns at once with whatever has arrived; readUntil polls.
    COMMTIMEOUTS immediate{MAXDWORD, 0, 0, 0, 0};
    if (!SetCommTimeouts(port_, &immediate)) {
        throw CannotGetSetPortAttributesException(name_);
    }
    savedTimeouts_ = previous;
    configured_ = true;
}

}  // namespace

std::unique_ptr<jorvane::SerialBackend> jorvane::openSerialBackend(
    const std::string& path, const std::string& name, const SerialPortDescription& description) {
    auto backend = std::make_unique<Win32Backend>(name);
    backend->open(path, description);
    return backend;
}

std::string CCdlCOM::devicePathOf(std::int32_t port) { return portName(port); }
