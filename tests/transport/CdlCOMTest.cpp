/*
 * Runs the serial device against a pseudo-terminal instead of a real port. The device opens the
 * slave side by its path, while the test sends answers and receives frames on the master side, and
 * a second slave descriptor lets it look at the settings and at waiting input. The tests follow a
 * line through its life: opening and refusal, reads that are whole, in pieces, short or late, and
 * the hang-up. Where stale or surplus bytes matter, a test waits until they have arrived before it
 * lets the device act, since otherwise the result would depend on timing.
 */
#include <gtest/gtest.h>

#include <poll.h>
#include <pty.h>
#include <termios.h>
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <future>
#include <stdexcept>
#include <string>
#include <thread>
#include <vector>

#include "jorvane/common/Exception.h"
#include "jorvane/transport/ArmLine.h"
#include "jorvane/transport/CCdlCOM.h"

namespace {

using jorvane::kArmLine;
using namespace std::chrono_literals;
using Bytes = std::vector<std::uint8_t>;
using Clock = std::chrono::steady_clock;

long msSince(Clock::time_point start) {
    return static_cast<long>(
        std::chrono::duration_cast<std::chrono::milliseconds>(Clock::now() - start).count());
}

// A pseudo-terminal: the device under test opens the slave by its path, the
// test plays the arm on the master. The test keeps a slave descriptor of its
// own to read the line settings back.
class Pty {
public:
    Pty() {
        char name[128] = {};
        // openpty opens both ends and writes the slave's path into name; the null pointers leave
        // the terminal settings and window size at their defaults.
        if (openpty(&master, &slave, name, nullptr, nullptr) != 0) {
            throw std::runtime_error("openpty failed");
        }
        path = name;
    }
    ~Pty() {
        closeMaster();
        ::close(slave);
    }
    Pty(const Pty&) = delete;
    Pty& operator=(const Pty&) = delete;

    // Hangs up the line. Setting master to -1 makes a second call do nothing, which the destructor
    // relies on after a test has hung up itself.
    void closeMaster() {
        if (master >= 0) {
            ::close(master);
            master = -1;
        }
    }

    void peerSend(const std::string& bytes) const {
        EXPECT_EQ(::write(master, bytes.data(), bytes.size()), static_cast<ssize_t>(bytes.size()));
    }

    // What the device wrote, up to count bytes within a second.
    std::string peerReceive(std::size_t count) const {
        std::string got;
        const auto start = Clock::now();
        // Polls in slices of 100 ms and stops at the count, at a failed read or after about a
        // second, so a result shorter than count means that bytes did not come.
        while (got.size() < count && msSince(start) < 1000) {
            pollfd ready{master, POLLIN, 0};
            if (::poll(&ready, 1, 100) == 1) {
                char chunk[256];
                const ssize_t n = ::read(master, chunk, std::min(sizeof chunk, count - got.size()));
                if (n <= 0) {
                    break;
                }
                got.append(chunk, static_cast<std::size_t>(n));
            }
        }
        return got;
    }

    // Waits until what the peer sent has reached the device's side.
    bool lineHasInput() const {
        // Polling consumes nothing, and the input queue is shared by all descriptors of the slave,
        // so what is ready here is ready for the device. The device must have set raw mode first:
        // in canonical mode input does not count as ready until its line is complete.
        pollfd ready{slave, POLLIN, 0};
        return ::poll(&ready, 1, 1000) == 1;
    }

    // Settings belong to the terminal, not to a descriptor, so this shows what the device has set
    // through its own.
    termios lineSettings() const {
        termios t{};
        EXPECT_EQ(tcgetattr(slave, &t), 0);
        return t;
    }

    int master = -1;
    int slave = -1;
    std::string path;
};

class PtyLine : public ::testing::Test, public Pty {};

std::string text(const std::uint8_t* buffer, std::size_t count) {
    return std::string(reinterpret_cast<const char*>(buffer), count);
}

// Sets an environment variable for one test.
class ScopedEnv {
public:
    ScopedEnv(const char* name, const std::string& value) : name_(name) {
        ::setenv(name, value.c_str(), 1);
    }
    ~ScopedEnv() { ::unsetenv(name_); }
    ScopedEnv(const ScopedEnv&) = delete;
    ScopedEnv& operator=(const ScopedEnv&) = delete;

private:
    const char* name_;
};

TEST_F(PtyLine, ConfiguresARawLineAndRestoresTheOldSettings) {
    termios before = lineSettings();
    // These settings are the opposite of what the device must set, so one that it left alone would
    // show.
    before.c_iflag |= IXON | IXOFF;
    before.c_cflag |= CRTSCTS;
    before.c_lflag |= ICANON | ECHO;
    cfsetispeed(&before, B9600);
    cfsetospeed(&before, B9600);
    ASSERT_EQ(tcsetattr(slave, TCSANOW, &before), 0);
    // Read back, because tcsetattr reports success even if it could apply just a part of the
    // request.
    before = lineSettings();

    {
        // The scope ends the device's life, and its destructor has to put the old settings back
        // before they are read again.
        SerialPortDescription twoStopBits = kArmLine;
        twoStopBits.stopBits = 2;
        CCdlCOM device(twoStopBits, path);
        EXPECT_EQ(device.name(), path);
        EXPECT_EQ(device.description().baudRate, 57600);

        const termios t = lineSettings();
        EXPECT_EQ(cfgetospeed(&t), B57600);
        EXPECT_EQ(cfgetispeed(&t), B57600);
        EXPECT_EQ(t.c_cflag & CSIZE, static_cast<tcflag_t>(CS8));
        EXPECT_EQ(t.c_cflag & PARENB, 0U);
        EXPECT_NE(t.c_cflag & CSTOPB, 0U);
        EXPECT_EQ(t.c_cflag & CRTSCTS, 0U);
        EXPECT_EQ(t.c_cflag & (CLOCAL | CREAD), static_cast<tcflag_t>(CLOCAL | CREAD));
        EXPECT_EQ(t.c_iflag & (IXON | IXOFF | IXANY | ICRNL), 0U);
        EXPECT_EQ(t.c_lflag & (ICANON | ECHO | ISIG), 0U);
        EXPECT_EQ(t.c_oflag & OPOST, 0U);
    }

    const termios after = lineSettings();
    EXPECT_EQ(cfgetospeed(&after), B9600);
    EXPECT_EQ(after.c_iflag, before.c_iflag);
    EXPECT_EQ(after.c_oflag, before.c_oflag);
    EXPECT_EQ(after.c_cflag, before.c_cflag);
    EXPECT_EQ(after.c_lflag, before.c_lflag);
}

TEST_F(PtyLine, RefusesSettingsTheLineCannotTakeAndLeavesItAsItWas) {
    const termios before = lineSettings();
    struct Case {
        const char* what;
        SerialPortDescription description;
    };
    // Each entry has one field the line cannot take: the rate, the data bits, the parity or the
    // stop bits.
    const Case cases[] = {
        {"non-standard rate", {0, 12345, 8, 'N', 1, 300, 0}},
        {"nine data bits", {0, 57600, 9, 'N', 1, 300, 0}},
        {"mark parity", {0, 57600, 8, 'M', 1, 300, 0}},
        {"three stop bits", {0, 57600, 8, 'N', 3, 300, 0}},
    };
    for (const Case& c : cases) {
        try {
            CCdlCOM device(c.description, path);
            ADD_FAILURE() << c.what;
        } catch (const CannotGetSetPortAttributesException& e) {
            EXPECT_EQ(std::string(e.what()), "Cannot get/set attributes on '" + path + "'");
        }
        const termios after = lineSettings();
        EXPECT_EQ(cfgetospeed(&after), cfgetospeed(&before)) << c.what;
        EXPECT_EQ(after.c_cflag, before.c_cflag) << c.what;
        EXPECT_EQ(after.c_lflag, before.c_lflag) << c.what;
    }
    // Nothing was left locked either.
    EXPECT_NO_THROW(CCdlCOM(kArmLine, path));
}

TEST_F(PtyLine, OpensExclusively) {
    {
        // Both openers are in one process, so a lock owned by the process, such as an fcntl record
        // lock, would not refuse the second.
        CCdlCOM first(kArmLine, path);
        try {
            CCdlCOM second(kArmLine, path);
            ADD_FAILURE() << "a second opener got the line";
        } catch (const CannotOpenPortException& e) {
            EXPECT_EQ(e.errorNumber(), -10);
            EXPECT_NE(std::string(e.what()).find(path), std::string::npos) << e.what();
        }
    }
    EXPECT_NO_THROW(CCdlCOM(kArmLine, path)) << "free again once the first is gone";
}

TEST_F(PtyLine, NumberedPortsAreMappedByTheEnvironment) {
    ScopedEnv mapping("JORVANE_COM7", path);
    SerialPortDescription seven = kArmLine;
    seven.port = 7;
    CCdlCOM device(seven);
    EXPECT_EQ(device.name(), "COM7");
    const Bytes frame = {0x01, 0x18, 0x01, 0x42, 0x31, 0x80};
    EXPECT_EQ(device.write(frame.data(), 6), 6);
    EXPECT_EQ(peerReceive(6), text(frame.data(), 6));
}

TEST(SerialPort, AMissingDeviceIsReportedWithItsPath) {
    ScopedEnv mapping("JORVANE_COM8", "/dev/no-such-arm");
    SerialPortDescription eight = kArmLine;
    eight.port = 8;
    try {
        CCdlCOM device(eight);
        FAIL() << "opened a missing device";
    } catch (const CannotOpenPortException& e) {
        EXPECT_EQ(std::string(e.what()),
                  "Cannot open port 'COM8': /dev/no-such-arm: No such file or directory");
    }
    SerialPortDescription ten = kArmLine;
    ten.port = 10;
    // Braces are needed: CCdlCOM(ten) as a statement would declare a variable called ten.
    EXPECT_THROW(CCdlCOM{ten}, CannotOpenPortException);
}

TEST_F(PtyLine, AssemblesAnAnswerThatComesInPieces) {
    CCdlCOM device(kArmLine, path);
    std::thread peer([this] {
        // Pieces of 2, 3 and 1 bytes with pauses between them: the read has to go on collecting
        // until it has all 6.
        for (const char* piece : {"ab", "cde", "f"}) {
            std::this_thread::sleep_for(30ms);
            peerSend(piece);
        }
    });
    std::uint8_t buffer[10];
    std::fill(std::begin(buffer), std::end(buffer), 0xEE);
    const std::int32_t got = device.read(buffer, 6);
    peer.join();
    EXPECT_EQ(got, 6);
    EXPECT_EQ(text(buffer, 6), "abcdef");
    EXPECT_EQ(buffer[6], 0xEE);
}

TEST_F(PtyLine, DropsTheSurplusAfterACompleteRead) {
    CCdlCOM device(kArmLine, path);
    peerSend("0123456789");
    // Makes sure the digits are there before the read, so the six surplus ones, 456789, are in the
    // line when it is cleared.
    ASSERT_TRUE(lineHasInput());

    std::uint8_t buffer[10];
    std::fill(std::begin(buffer), std::end(buffer), 0xEE);
    EXPECT_EQ(device.read(buffer, 4), 4);
    EXPECT_EQ(text(buffer, 4), "0123");
    EXPECT_EQ(buffer[4], 0xEE) << "never more than count bytes stored";

    // Sent with no write in between, so the first read must have dropped the surplus, and the next
    // one must not clear the line before it reads.
    peerSend("xy");
    EXPECT_EQ(device.read(buffer, 2), 2);
    EXPECT_EQ(text(buffer, 2), "xy");
}

TEST_F(PtyLine, ReadOfNothingReturnsAtOnceAfterPurging) {
    CCdlCOM device(kArmLine, path);
    peerSend("stale");
    ASSERT_TRUE(lineHasInput());

    std::uint8_t buffer[4] = {};
    const auto start = Clock::now();
    // A count of 0 still clears the line, so "stale" is gone and 'z' is the next byte read.
    EXPECT_EQ(device.read(buffer, 0), 0);
    EXPECT_LT(msSince(start), 100);

    peerSend("z");
    EXPECT_EQ(device.read(buffer, 1), 1);
    EXPECT_EQ(buffer[0], 'z');
}

TEST_F(PtyLine, GivesUpAfterTheReadTimeoutKeepingWhatCame) {
    CCdlCOM device(kArmLine, path);
    std::uint8_t buffer[5];
    std::fill(std::begin(buffer), std::end(buffer), 0xEE);

    auto start = Clock::now();
    try {
        device.read(buffer, 5);
        FAIL() << "read without an answer";
    } catch (const ReadNotCompleteException& e) {
        EXPECT_EQ(std::string(e.what()), "Cannot read all data from '" + path + "'");
    }
    EXPECT_GE(msSince(start), 250);
    EXPECT_LT(msSince(start), 1000);

    // Two of five bytes do not end the wait early, and they stay in the caller's buffer when the
    // read throws.
    peerSend("pq");
    start = Clock::now();
    EXPECT_THROW(device.read(buffer, 5), ReadNotCompleteException);
    EXPECT_GE(msSince(start), 250);
    EXPECT_LT(msSince(start), 1000);
    EXPECT_EQ(text(buffer, 2), "pq");
    EXPECT_EQ(buffer[2], 0xEE);
}

// The answer to a timed-out frame arrives while the next frame is prepared;
// it must not be taken for the answer to that one.
TEST_F(PtyLine, ALateAnswerIsNotReadAsTheNextOne) {
    CCdlCOM device(kArmLine, path);
    std::uint8_t buffer[4] = {};

    const Bytes first = {'1'};
    device.write(first.data(), 1);
    EXPECT_EQ(peerReceive(1), "1");
    EXPECT_THROW(device.read(buffer, 4), ReadNotCompleteException);
    peerSend("LATE");
    ASSERT_TRUE(lineHasInput());

    // This write has to drop LATE. GOOD is sent after it and before the read, so clearing at the
    // start of the read would lose the right answer.
    const Bytes second = {'2'};
    device.write(second.data(), 1);
    EXPECT_EQ(peerReceive(1), "2");
    peerSend("GOOD");
    EXPECT_EQ(device.read(buffer, 4), 4);
    EXPECT_EQ(text(buffer, 4), "GOOD");
}

// Runs a read that must end by itself; a read that ignored the hang-up would
// block for ever, so the process is stopped instead of waiting on it.
template <typename Read>
void expectHangUpReported(Read read, const std::string& path, const char* what) {
    // Runs on its own thread so that the wait can be limited. Returning on a timeout would not
    // help: the future's destructor waits for the read to end, hence the abort.
    auto done = std::async(std::launch::async, read);
    if (done.wait_for(2s) != std::future_status::ready) {
        std::fprintf(stderr, "%s: read did not notice the hang-up\n", what);
        std::abort();
    }
    try {
        done.get();
        ADD_FAILURE() << what << ": read succeeded on a hung-up line";
    } catch (const DeviceReadException& e) {
        EXPECT_EQ(e.errorNumber(), -13);
        EXPECT_NE(std::string(e.what()).find(path), std::string::npos) << e.what();
    }
}

TEST(SerialPort, AHungUpLineEndsReadsAndWrites) {
    // 0 means no time limit, so the hang-up alone can end that read; with 3000 the limit of 1000
    // ms below shows that it was not the timeout.
    for (int readTimeout : {0, 3000}) {
        SCOPED_TRACE(readTimeout);
        Pty pty;
        SerialPortDescription line = kArmLine;
        line.readTimeout = readTimeout;
        CCdlCOM device(line, pty.path);
        pty.closeMaster();

        std::uint8_t buffer[5] = {};
        const auto start = Clock::now();
        expectHangUpReported([&] { return device.read(buffer, 5); }, pty.path, "closed before");
        EXPECT_LT(msSince(start), 1000);
        EXPECT_THROW(device.write(buffer, 5), DeviceWriteException);
    }
}

TEST_F(PtyLine, APeerHangingUpDuringAReadEndsIt) {
    SerialPortDescription unlimited = kArmLine;
    unlimited.readTimeout = 0;
    CCdlCOM device(unlimited, path);
    std::uint8_t buffer[5] = {};
    // The pauses let the read start waiting first, then get two of its five bytes, and meet the
    // hang-up while it waits for the other three. The two bytes must still be in the buffer
    // afterwards.
    std::thread peer([this] {
        std::this_thread::sleep_for(50ms);
        peerSend("ab");
        std::this_thread::sleep_for(50ms);
        closeMaster();
    });
    expectHangUpReported([&] { return device.read(buffer, 5); }, path, "closed during");
    peer.join();
    EXPECT_EQ(text(buffer, 2), "ab");
}

}  // namespace
