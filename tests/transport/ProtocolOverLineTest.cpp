/*
 * Runs CCplSerialCRC over a real CCdlCOM device whose far end is a simulated arm, and counts the
 * frames that reach the arm to see how often a query was repeated. The fixture starts the arm,
 * opens its device, initialises the protocol and then empties the log. Each test injects a fault
 * or closes the line, makes an exchange, and looks at the answer, the frame count and the time
 * taken. An exchange makes at most four attempts.
 */
#include <gtest/gtest.h>

#include <chrono>
#include <memory>
#include <thread>
#include <vector>

#include "jorvane/common/Exception.h"
#include "jorvane/transport/ArmLine.h"
#include "jorvane/transport/CCdlCOM.h"
#include "jorvane/transport/CCplSerialCRC.h"
#include "sim/VirtualArm.h"

namespace {

using jorvane::kArmLine;
using jorvane::kMasterBusAddress;
using namespace std::chrono_literals;
using Clock = std::chrono::steady_clock;

constexpr std::uint8_t kQuery[1] = {'B'};

// The protocol and the serial device over the virtual arm, as the library
// runs them.
class ProtocolOverLine : public ::testing::Test {
protected:
    void SetUp() override {
        orvsim::ArmSetup setup = orvsim::ArmSetup::arm(5);
        setup.firmwareVersion = 4;
        setup.firmwareRevision = 16;
        // The arm must run before its device is opened, and init needs an arm that answers. The
        // log is cleared last so that framesSeen() counts only the test's own frames.
        arm = std::make_unique<orvsim::VirtualArm>(setup);
        arm->start();
        line = std::make_unique<CCdlCOM>(kArmLine, arm->devicePath());
        ASSERT_TRUE(protocol.init(*line, kMasterBusAddress));
        arm->clearLog();
    }

    std::size_t framesSeen() const { return arm->log().size(); }

    // Members are destroyed in reverse order: the protocol goes before the line it was given, and
    // the line before the arm at its far end.
    std::unique_ptr<orvsim::VirtualArm> arm;
    std::unique_ptr<CCdlCOM> line;
    CCplSerialCRC protocol;
    std::uint8_t answer[kAnswerBufferSize] = {};
    std::uint8_t answerLength = 0;
};

TEST_F(ProtocolOverLine, StartsWithTheArmsFirmware) {
    std::int16_t version = 0;
    std::int16_t revision = 0;
    protocol.getMasterFirmware(version, revision);
    EXPECT_EQ(version, 4);
    EXPECT_EQ(revision, 16);
    ASSERT_EQ(protocol.answerLength('X'), 127);

    const std::uint8_t dump[1] = {'X'};
    protocol.exchange(dump, answer, answerLength);
    EXPECT_EQ(answerLength, 127);
    EXPECT_EQ(framesSeen(), 1U);
}

// The arm answers one query after the read has given up; by the next
// exchange that answer, with a correct CRC, lies in the input buffer.
TEST_F(ProtocolOverLine, ALateAnswerIsNotTakenForTheNextOne) {
    arm->injectFault({orvsim::FaultKind::kLate, 'B', 1, 1.0});
    protocol.exchange(kQuery, answer, answerLength);
    EXPECT_EQ(answer[2], 16);
    EXPECT_EQ(framesSeen(), 2U) << "the late attempt and its repeat";

    // The first entry belongs to the attempt whose answer is late. Its due time must still lie
    // ahead, or the repeat could have been served by that answer and the test would prove nothing.
    const std::vector<orvsim::LogEntry> log = arm->log();
    ASSERT_EQ(log.size(), 2U);
    ASSERT_GT(log[0].answerDue, Clock::now()) << "the late answer should still be due";
    // Let the late bytes reach our side before the next frame goes out.
    std::this_thread::sleep_until(log[0].answerDue + 50ms);
    // The late answer carries revision 16 and a fresh one 5 and 7, so the values tell which of the
    // two was taken.
    arm->setFirmware(5, 7);

    protocol.exchange(kQuery, answer, answerLength);
    EXPECT_EQ(answer[1], 5);
    EXPECT_EQ(answer[2], 7);
    // Two frames from the first exchange and one from this: the stale answer must not cost a
    // repeat either.
    EXPECT_EQ(framesSeen(), 3U);
}

TEST_F(ProtocolOverLine, RepeatsDamagedAnswersUntilOneIsSound) {
    // Two damaged answers and one good one make three frames. Below, three cut answers leave just
    // the fourth and last attempt to succeed.
    arm->injectFault({orvsim::FaultKind::kCorruptCrc, 'B', 2, 1.0});
    protocol.exchange(kQuery, answer, answerLength);
    EXPECT_EQ(answer[0], 'b');
    EXPECT_EQ(framesSeen(), 3U);

    arm->clearLog();
    arm->injectFault({orvsim::FaultKind::kTruncate, 'B', 3, 1.0});
    protocol.exchange(kQuery, answer, answerLength);
    EXPECT_EQ(answer[0], 'b');
    EXPECT_EQ(framesSeen(), 4U);
}

TEST_F(ProtocolOverLine, ASilentArmCostsFourReadTimeouts) {
    arm->injectFault({orvsim::FaultKind::kSilent, -1, -1, 1.0});
    // A marker value, to see below that a failed exchange leaves the caller's buffer alone.
    answer[0] = 0xEE;
    const auto start = Clock::now();
    EXPECT_THROW(protocol.exchange(kQuery, answer, answerLength), ReadNotCompleteException);
    const auto took = Clock::now() - start;
    // The lower bound fails if an attempt is left out or cut short, the upper one if there are
    // more waits than four.
    EXPECT_GE(took, 1100ms);
    EXPECT_LT(took, 3s);
    EXPECT_EQ(answer[0], 0xEE);
    // The arm logs on its own side of the line, so the fourth frame is waited for and not read at
    // once.
    EXPECT_TRUE(
        arm->waitForLog([](const std::vector<orvsim::LogEntry>& log) { return log.size() == 4; },
                        1s));
}

TEST_F(ProtocolOverLine, ALostLineEndsTheExchangeAtOnce) {
    arm->closeLine();
    const auto start = Clock::now();
    EXPECT_THROW(protocol.exchange(kQuery, answer, answerLength), Exception);
    EXPECT_LT(Clock::now() - start, 250ms) << "no read time-outs on a line that is gone";
}

}  // namespace
