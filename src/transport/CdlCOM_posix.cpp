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
#include <stdexcept>
#include <system_error>

#include "LineSettings.h"
#include "jorvane/common/Exception.h"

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

void checkBuffer(const void* buffer, std::int32_t count, const char* operation) {
    if (count < 0) {
        throw std::invalid_argument(std::string("CCdlCOM::") + operation + ": negative count");
    }
    if (count > 0 && buffer == nullptr) {
        throw std::invalid_argument(std::string("CCdlCOM::") + operation + ": no buffer");
    }
}

}  // namespace

// The open descriptor and what opening changed, undone by the destructor
// step by step, so that a half-finished opening is undone as well.
struct CCdlCOM::Handle {
    std::string path;
    int fd = -1;
    bool exclusive = false;
    // After a read has timed out, answers may still come late, and with a
    // good CRC: to the frame that timed out, or to a repeat whose read took
    // that late answer instead of its own. Read during the next command they
    // would be taken for its answer, so beginExchange lets them come first.
    bool lateAnswerPossible = false;
    bool lastReadComplete = true;
    Clock::time_point lastWrite{};

    // Lets the answers to the last frame sent come for two read time-outs
    // and drops them.
    void discardLateAnswers(std::int32_t readTimeout) {
        discardInputUntil(lastWrite + 2 * std::chrono::milliseconds(readTimeout));
        lateAnswerPossible = false;
    }

    // Reads and drops whatever arrives until deadline.
    void discardInputUntil(Clock::time_point deadline) const {
        std::uint8_t junk[256];
        for (int waitMs = millisecondsUntil(deadline); waitMs > 0;
             waitMs = millisecondsUntil(deadline)) {
            pollfd ready{fd, POLLIN, 0};
            const int r = ::poll(&ready, 1, waitMs);
            if (r < 0 && errno == EINTR) {
                continue;
            }
            if (r <= 0 || (ready.revents & POLLIN) == 0 || ::read(fd, junk, sizeof junk) <= 0) {
                return;  // quiet to the end, or a line fault the write will report
            }
        }
    }
    std::optional<termios> savedSettings;
#ifdef __linux__
    std::optional<serial_struct> savedSerial;
#endif

    static std::unique_ptr<Handle> open(const std::string& path, const std::string& name,
                                        const SerialPortDescription& description);

    Handle() = default;
    Handle(const Handle&) = delete;
    Handle& operator=(const Handle&) = delete;

    ~Handle() {
        if (fd < 0) {
            return;
        }
#ifdef __linux__
        if (savedSerial) {
            ::ioctl(fd, TIOCSSERIAL, &*savedSerial);
        }
#endif
        if (savedSettings) {
            // After the last frame has left, so that it goes at our speed.
            ::tcsetattr(fd, TCSADRAIN, &*savedSettings);
        }
        if (exclusive) {
            ::ioctl(fd, TIOCNXCL);
        }
        ::close(fd);  // also releases the advisory lock
    }

    void setLowLatency() {
#ifdef __linux__
        // Lets the driver hand over each byte at once instead of batching;
        // a driver without the notion (a pty) refuses, which is harmless.
        serial_struct serial{};
        if (::ioctl(fd, TIOCGSERIAL, &serial) != 0 || (serial.flags & ASYNC_LOW_LATENCY) != 0) {
            return;
        }
        const serial_struct before = serial;
        serial.flags |= ASYNC_LOW_LATENCY;
        if (::ioctl(fd, TIOCSSERIAL, &serial) == 0) {
            savedSerial = before;
        }
#endif
    }
};

std::unique_ptr<CCdlCOM::Handle> CCdlCOM::Handle::open(const std::string& path,
                                                        const std::string& name,
                                                        const SerialPortDescription& description) {
    auto handle = std::make_unique<Handle>();
    handle->path = path;
    // Non-blocking throughout: reads and writes wait in poll, with a limit.
    handle->fd = ::open(path.c_str(), O_RDWR | O_NOCTTY | O_CLOEXEC | O_NONBLOCK);
    if (handle->fd < 0) {
        throw CannotOpenPortException(name, path + ": " + systemError(errno));
    }
    const int fd = handle->fd;

    // TIOCEXCL keeps others from opening the line, but not a privileged
    // process; the advisory lock stops every cooperating one.
    if (::flock(fd, LOCK_EX | LOCK_NB) != 0 && errno == EWOULDBLOCK) {
        throw CannotOpenPortException(name, path + ": in use by another program");
    }

    termios settings{};
    if (::tcgetattr(fd, &settings) != 0) {
        throw CannotGetSetPortAttributesException(name);
    }
    handle->savedSettings = settings;

    if (::ioctl(fd, TIOCEXCL) != 0) {
        throw CannotOpenPortException(name, path + ": no exclusive use: " + systemError(errno));
    }
    handle->exclusive = true;

    if (!applyLineSettings(settings, description) || ::tcsetattr(fd, TCSANOW, &settings) != 0) {
        throw CannotGetSetPortAttributesException(name);
    }
    // tcsetattr succeeds when any part was applied; the rate is the part a
    // driver is most likely to refuse.
    termios applied{};
    if (::tcgetattr(fd, &applied) != 0 || cfgetospeed(&applied) != cfgetospeed(&settings)) {
        throw CannotGetSetPortAttributesException(name);
    }
    handle->setLowLatency();

    ::tcflush(fd, TCIOFLUSH);
    return handle;
}

std::string CCdlCOM::devicePathOf(std::int32_t port) { return devicePath(port); }

CCdlCOM::CCdlCOM(SerialPortDescription description) {
    const std::string name = portName(description.port);
    handle_ = Handle::open(devicePath(description.port), name, description);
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
    if (!handle_ || handle_->fd < 0) {
        throw PortNotOpenException(name_);
    }
    checkBuffer(buffer, count, "write");
    const int fd = handle_->fd;

    // A repeat answered after an earlier attempt timed out: its late answer
    // may still come, and the next frame is a new command.
    if (handle_->lateAnswerPossible && handle_->lastReadComplete) {
        handle_->discardLateAnswers(description_.readTimeout);
    }

    // Input is dropped too: whatever is there answers an earlier frame, and
    // read as the answer to this one it would misalign every later answer.
    if (::tcflush(fd, TCIOFLUSH) != 0) {
        throw DeviceWriteException(name_, "PurgeComm failed");
    }

    const Clock::time_point deadline = Clock::now() + writeLimit(count, description_.baudRate);
    handle_->lastWrite = Clock::now();
    std::int32_t written = 0;
    while (written < count) {
        const ssize_t n = ::write(fd, buffer + written, static_cast<size_t>(count - written));
        if (n > 0) {
            written += static_cast<std::int32_t>(n);
            continue;
        }
        if (n < 0 && errno == EINTR) {
            continue;
        }
        if (n < 0 && errno != EAGAIN && errno != EWOULDBLOCK) {
            throw DeviceWriteException(name_, handle_->path + ": " + systemError(errno));
        }
        // The output queue is full: wait for room, but not for ever.
        const int waitMs = millisecondsUntil(deadline);
        if (waitMs == 0) {
            throw WriteNotCompleteException(name_);
        }
        pollfd ready{fd, POLLOUT, 0};
        const int r = ::poll(&ready, 1, waitMs);
        if (r < 0 && errno != EINTR) {
            throw DeviceWriteException(name_, handle_->path + ": " + systemError(errno));
        }
        if (r > 0 && (ready.revents & POLLOUT) == 0 &&
            (ready.revents & (POLLHUP | POLLERR | POLLNVAL)) != 0) {
            throw DeviceWriteException(name_, handle_->path + ": line hung up");
        }
    }
    return written;
}

std::int32_t CCdlCOM::read(std::uint8_t* buffer, std::int32_t count) {
    if (!handle_ || handle_->fd < 0) {
        throw PortNotOpenException(name_);
    }
    checkBuffer(buffer, count, "read");
    const int fd = handle_->fd;
    const bool limited = description_.readTimeout > 0;
    const Clock::time_point deadline =
        Clock::now() + std::chrono::milliseconds(limited ? description_.readTimeout : 0);

    std::int32_t total = 0;
    while (total < count) {
        int waitMs = -1;
        if (limited) {
            waitMs = millisecondsUntil(deadline);
            if (waitMs == 0) {
                break;
            }
        }
        pollfd ready{fd, POLLIN, 0};
        const int r = ::poll(&ready, 1, waitMs);
        if (r < 0) {
            if (errno == EINTR) {
                continue;
            }
            throw DeviceReadException(name_, handle_->path + ": " + systemError(errno));
        }
        if (r == 0) {
            continue;
        }
        if ((ready.revents & POLLNVAL) != 0) {
            throw DeviceReadException(name_, handle_->path + ": descriptor no longer valid");
        }
        // Ask only for what is missing: a surplus stays in the system's
        // buffer and is purged below.
        const ssize_t got = ::read(fd, buffer + total, static_cast<size_t>(count - total));
        if (got > 0) {
            total += static_cast<std::int32_t>(got);
            continue;
        }
        // With at least one byte required per read, 0 is the end of the line.
        if (got == 0) {
            throw DeviceReadException(name_, handle_->path + ": line hung up");
        }
        if (errno == EINTR) {
            continue;
        }
        if (errno == EAGAIN || errno == EWOULDBLOCK) {
            if ((ready.revents & (POLLHUP | POLLERR)) != 0) {
                throw DeviceReadException(name_, handle_->path + ": line hung up");
            }
            continue;
        }
        throw DeviceReadException(name_, handle_->path + ": " + systemError(errno));
    }
    if (total != count) {
        handle_->lateAnswerPossible = true;
        handle_->lastReadComplete = false;
        throw ReadNotCompleteException(name_);
    }
    handle_->lastReadComplete = true;
    if (::tcflush(fd, TCIFLUSH) != 0) {
        throw DeviceReadException(name_, "PurgeComm failed");
    }
    return total;
}

void CCdlCOM::beginExchange() {
    if (handle_ && handle_->lateAnswerPossible) {
        handle_->discardLateAnswers(description_.readTimeout);
    }
}
