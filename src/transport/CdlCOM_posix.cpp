// The POSIX serial backend: a terminal device opened non-blocking, every
// wait in poll with a limit.

#include "jorvane/transport/CCdlCOM.h"

#include <fcntl.h>
#include <poll.h>
#include <sys/file.h>
#include <sys/ioctl.h>
#include <termios.h>
#include <unistd.h>
#ifdef __linux__
#include <linux/serial.h>
#endif

#include <cerrno>
#include <chrono>
#include <cstdlib>
#include <optional>
#include <string>
#include <system_error>
#include <utility>

#include "LineSettings.h"
#include "jorvane/common/Exception.h"
#include "transport/SerialBackend.h"

namespace {

using Clock = std::chrono::steady_clock;

std::string systemError(int error) { return std::system_category().message(error); }

// Milliseconds left until deadline, rounded up so that poll never wakes
// just before it; 0 when it has passed.
int millisecondsUntil(Clock::time_point deadline) {
    const auto left = deadline - Clock::now();
    if (left <= Clock::duration::zero()) {
        return 0;
    }
    return static_cast<int>(std::chrono::ceil<std::chrono::milliseconds>(left).count());
}

// Time a frame may take to leave: its transmission at the line's rate twice
// over, plus a margin for a slow driver. Only a stalled line exceeds it.
std::chrono::milliseconds writeLimit(std::int32_t count, std::int32_t baudRate) {
    constexpr std::int64_t kMarginMs = 500;
    constexpr std::int64_t kBitsPerCharacter = 12;  // start, 8 data, parity, 2 stop
    const std::int64_t rate = baudRate > 0 ? baudRate : 1;
    return std::chrono::milliseconds(kMarginMs + 2 * 1000 * kBitsPerCharacter * count / rate);
}

std::string devicePath(std::int32_t port) {
    const std::string digit = portName(port).substr(3);
    const char* mapped = std::getenv(("JORVANE_COM" + digit).c_str());
    if (mapped != nullptr && *mapped != '\0') {
        return mapped;
    }
    return "/dev/ttyS" + digit;
}

// The open descriptor and what opening changed, undone by the destructor
// step by step, so that a half-finished opening is undone as well.
class PosixBackend : public jorvane::SerialBackend {
public:
    PosixBackend(std::string path, std::string name, std::int32_t baudRate)
        : path_(std::move(path)), name_(std::move(name)), baudRate_(baudRate) {}
    PosixBackend(const PosixBackend&) = delete;
    PosixBackend& operator=(const PosixBackend&) = delete;
    ~PosixBackend() override;

    void open(const SerialPortDescription& description);

    void dropOutputAndInput() override {
        if (::tcflush(fd_, TCIOFLUSH) != 0) {
            throw DeviceWriteException(name_, path_ + ": tcflush: " + systemError(errno));
        }
    }

    void dropInput() override {
        if (::tcflush(fd_, TCIFLUSH) != 0) {
            throw DeviceReadException(name_, path_ + ": tcflush: " + systemError(errno));
        }
    }

    void writeAll(const std::uint8_t* buffer, std::int32_t count) override;
    std::int32_t readUntil(std::uint8_t* buffer, std::int32_t count,
                           std::optional<Clock::time_point> deadline) override;
    void discardInputUntil(Clock::time_point deadline) override;

private:
    void setLowLatency();

    std::string path_;
    std::string name_;
    std::int32_t baudRate_;
    int fd_ = -1;
    bool exclusive_ = false;
    std::optional<termios> savedSettings_;
#ifdef __linux__
    std::optional<serial_struct> savedSerial_;
#endif
};

PosixBackend::~PosixBackend() {
    if (fd_ < 0) {
        return;
    }
#ifdef __linux__
    if (savedSerial_) {
        ::ioctl(fd_, TIOCSSERIAL, &*savedSerial_);
    }
#endif
    if (savedSettings_) {
        // After the last frame has left, so that it goes at our speed.
        ::tcsetattr(fd_, TCSADRAIN, &*savedSettings_);
    }
    if (exclusive_) {
        ::ioctl(fd_, TIOCNXCL);
    }
    ::close(fd_);  // also releases the advisory lock
}

void PosixBackend::open(const SerialPortDescription& description) {
    // Non-blocking throughout: reads and writes wait in poll, with a limit.
    fd_ = ::open(path_.c_str(), O_RDWR | O_NOCTTY | O_CLOEXEC | O_NONBLOCK);
    if (fd_ < 0) {
        const int error = errno;
        throw CannotOpenPortException(name_, path_ + ": " + systemError(error), error);
    }

    // TIOCEXCL keeps others from opening the line, but not a privileged
    // process; the advisory lock stops every cooperating one.
    if (::flock(fd_, LOCK_EX | LOCK_NB) != 0 && errno == EWOULDBLOCK) {
        // EBUSY, so that callers tell it from the other refusals by number.
        throw CannotOpenPortException(name_, path_ + ": in use by another program", EBUSY);
    }

    termios settings{};
    if (::tcgetattr(fd_, &settings) != 0) {
        throw CannotGetSetPortAttributesException(name_);
    }
    savedSettings_ = settings;

    if (::ioctl(fd_, TIOCEXCL) != 0) {
        const int error = errno;
        throw CannotOpenPortException(name_, path_ + ": no exclusive use: " + systemError(error),
                                      error);
    }
    exclusive_ = true;

    if (!applyLineSettings(settings, description) || ::tcsetattr(fd_, TCSANOW, &settings) != 0) {
        throw CannotGetSetPortAttributesException(name_);
    }
    // tcsetattr succeeds when any part was applied; the rate is the part a
    // driver is most likely to refuse.
    termios applied{};
    if (::tcgetattr(fd_, &applied) != 0 || cfgetospeed(&applied) != cfgetospeed(&settings)) {
        throw CannotGetSetPortAttributesException(name_);
    }
    setLowLatency();

    ::tcflush(fd_, TCIOFLUSH);
}

void PosixBackend::setLowLatency() {
#ifdef __linux__
    // Lets the driver hand over each byte at once instead of batching; a
    // driver without the notion (a pty) refuses, which is harmless.
    serial_struct serial{};
    if (::ioctl(fd_, TIOCGSERIAL, &serial) != 0 || (serial.flags & ASYNC_LOW_LATENCY) != 0) {
        return;
    }
    const serial_struct before = serial;
    serial.flags |= ASYNC_LOW_LATENCY;
    if (::ioctl(fd_, TIOCSSERIAL, &serial) == 0) {
        savedSerial_ = before;
    }
#endif
}

void PosixBackend::writeAll(const std::uint8_t* buffer, std::int32_t count) {
    const Clock::time_point deadline = Clock::now() + writeLimit(count, baudRate_);
    std::int32_t written = 0;
    while (written < count) {
        const ssize_t n = ::write(fd_, buffer + written, static_cast<size_t>(count - written));
        if (n > 0) {
            written += static_cast<std::int32_t>(n);
            continue;
        }
        if (n < 0 && errno == EINTR) {
            continue;
        }
        if (n < 0 && errno != EAGAIN && errno != EWOULDBLOCK) {
            throw DeviceWriteException(name_, path_ + ": " + systemError(errno));
        }
        // The output queue is full: wait for room, but not for ever.
        const int waitMs = millisecondsUntil(deadline);
        if (waitMs == 0) {
            throw WriteNotCompleteException(name_);
        }
        pollfd ready{fd_, POLLOUT, 0};
        const int r = ::poll(&ready, 1, waitMs);
        if (r < 0 && errno != EINTR) {
            throw DeviceWriteException(name_, path_ + ": " + systemError(errno));
        }
        if (r > 0 && (ready.revents & POLLOUT) == 0 &&
            (ready.revents & (POLLHUP | POLLERR | POLLNVAL)) != 0) {
            throw DeviceWriteException(name_, path_ + ": line hung up");
        }
    }
}

std::int32_t PosixBackend::readUntil(std::uint8_t* buffer, std::int32_t count,
                                     std::optional<Clock::time_point> deadline) {
    std::int32_t total = 0;
    while (total < count) {
        int waitMs = -1;
        if (deadline) {
            waitMs = millisecondsUntil(*deadline);
            if (waitMs == 0) {
                break;
            }
        }
        pollfd ready{fd_, POLLIN, 0};
        const int r = ::poll(&ready, 1, waitMs);
        if (r < 0) {
            if (errno == EINTR) {
                continue;
            }
            throw DeviceReadException(name_, path_ + ": " + systemError(errno));
        }
        if (r == 0) {
            continue;
        }
        if ((ready.revents & POLLNVAL) != 0) {
            throw DeviceReadException(name_, path_ + ": descriptor no longer valid");
        }
        // Ask only for what is missing: a surplus stays in the system's
        // buffer for the caller to drop.
        const ssize_t got = ::read(fd_, buffer + total, static_cast<size_t>(count - total));
        if (got > 0) {
            total += static_cast<std::int32_t>(got);
            continue;
        }
        // With at least one byte required per read, 0 is the end of the line.
        if (got == 0) {
            throw DeviceReadException(name_, path_ + ": line hung up");
        }
        if (errno == EINTR) {
            continue;
        }
        if (errno == EAGAIN || errno == EWOULDBLOCK) {
            if ((ready.revents & (POLLHUP | POLLERR)) != 0) {
                throw DeviceReadException(name_, path_ + ": line hung up");
            }
            continue;
        }
        throw DeviceReadException(name_, path_ + ": " + systemError(errno));
    }
    return total;
}

void PosixBackend::discardInputUntil(Clock::time_point deadline) {
    std::uint8_t junk[256];
    for (int waitMs = millisecondsUntil(deadline); waitMs > 0;
         waitMs = millisecondsUntil(deadline)) {
        pollfd ready{fd_, POLLIN, 0};
        const int r = ::poll(&ready, 1, waitMs);
        if (r < 0 && errno == EINTR) {
            continue;
        }
        if (r <= 0 || (ready.revents & POLLIN) == 0 || ::read(fd_, junk, sizeof junk) <= 0) {
            return;  // quiet to the end, or a line fault the write will report
        }
    }
}

}  // namespace

std::unique_ptr<jorvane::SerialBackend> jorvane::openSerialBackend(
    const std::string& path, const std::string& name, const SerialPortDescription& description) {
    auto backend = std::make_unique<PosixBackend>(path, name, description.baudRate);
    backend->open(description);
    return backend;
}

std::string CCdlCOM::devicePathOf(std::int32_t port) { return devicePath(port); }
