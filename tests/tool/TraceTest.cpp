// The tracing device in front of the port, as the tool's --trace uses it
// through ArmConnection, and the decoder's reading of commands.

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "FrameTrace.h"
#include "TracingDevice.h"
#include "jorvane/arm/ArmConnection.h"
#include "jorvane/common/Exception.h"
#include "jorvane/transport/Crc.h"
#include "sim/VirtualArm.h"

namespace {

using jorvane::ArmConnection;
using jorvane::LineAddress;
using jorvane_tool::FrameTrace;
using jorvane_tool::TracingDevice;

// One frame as a callback reported it. The sent callback carries no completeness flag, so sent
// frames are stored with complete set to true.
struct Recorded {
    bool sent;
    std::vector<std::uint8_t> bytes;
    bool complete;
};

class TraceTest : public ::testing::Test {
protected:
    // Opens the line with a wrapper factory whose two callbacks append to seen. openLine runs the
    // firmware query itself, so seen already holds records when this returns. The callbacks
    // capture this, so the fixture has to outlive the connection; one that is local to the test
    // body is destroyed first.
    std::unique_ptr<ArmConnection> openRecorded(orvsim::VirtualArm& sim) {
        return ArmConnection::openLine(LineAddress::device(sim.devicePath()), [this](
                                                                                  CCdlCOM& port) {
            return std::make_unique<TracingDevice>(
                port,
                [this](double, const std::vector<std::uint8_t>& b) {
                    seen.push_back({true, b, true});
                },
                [this](double, const std::vector<std::uint8_t>& b, bool complete) {
                    seen.push_back({false, b, complete});
                });
        });
    }

    std::vector<Recorded> seen;
};

TEST_F(TraceTest, TheProtocolTalksThroughTheWrapperAndEveryByteIsSeen) {
    orvsim::VirtualArm sim(orvsim::Setup::arm(5));
    sim.start();
    auto connection = openRecorded(sim);
    EXPECT_TRUE(connection->firmwareAnswered());
    // Both sides are compared as the common base: line() is the wrapper here, device() the port
    // behind it.
    EXPECT_NE(&connection->line(), static_cast<CCdlBase*>(&connection->device()));

    ASSERT_EQ(seen.size(), 2u);
    // Start byte 0x01, bus address 0x18, length 1, the command 'B' (0x42), then its CRC 0x3180,
    // high byte first.
    EXPECT_EQ(seen[0].bytes, (std::vector<std::uint8_t>{0x01, 0x18, 0x01, 0x42, 0x31, 0x80}));
    EXPECT_TRUE(seen[1].complete);
    const std::vector<orvsim::LogEntry> log = sim.log();
    ASSERT_EQ(log.size(), 1u);
    EXPECT_EQ(seen[1].bytes, log[0].answer);  // what the arm sent, CRC and all
}

TEST_F(TraceTest, ARepeatAfterASilentAnswerIsReportedWithTheBytesThatCame) {
    orvsim::Setup setup = orvsim::Setup::arm(5);
    orvsim::VirtualArm sim(setup);
    // Armed before openRecorded, because the query it has to hit is sent while the line is being
    // opened.
    sim.injectFault({orvsim::FaultKind::kTruncate, 'B', 1, 1.0});
    sim.start();
    auto connection = openRecorded(sim);
    // Query, cut answer, repeated query, full answer. A whole answer is 5 bytes: 'b', version,
    // revision and two CRC bytes.
    ASSERT_EQ(seen.size(), 4u);
    EXPECT_FALSE(seen[1].complete);
    EXPECT_FALSE(seen[1].bytes.empty());  // the first half of the answer
    EXPECT_LT(seen[1].bytes.size(), 5u);
    EXPECT_EQ(seen[2].bytes, seen[0].bytes);
    EXPECT_TRUE(seen[3].complete);

    std::vector<std::string> lines;
    FrameTrace trace([&lines](const std::string& line) { lines.push_back(line); });
    // The times are all 0.0, so the repeat mark in the third line has to come from the frames
    // themselves.
    for (const Recorded& r : seen) {
        if (r.sent) {
            trace.sent(0.0, r.bytes);
        } else {
            trace.received(0.0, r.bytes, r.complete);
        }
    }
    ASSERT_EQ(lines.size(), 4u);
    EXPECT_NE(lines[1].find("<- cut short: " + std::to_string(seen[1].bytes.size()) +
                            " of 5 bytes"),
              std::string::npos)
        << lines[1];
    EXPECT_NE(lines[2].find("(repeat 1)"), std::string::npos) << lines[2];
}

TEST_F(TraceTest, WithoutAWrapperTheProtocolTalksToThePort) {
    orvsim::VirtualArm sim(orvsim::Setup::arm(5));
    sim.start();
    auto connection = ArmConnection::openLine(LineAddress::device(sim.devicePath()), {});
    EXPECT_EQ(&connection->line(), static_cast<CCdlBase*>(&connection->device()));
}

TEST(FrameTraceTest, CommandsReadAsTheirFields) {
    struct Case {
        std::vector<std::uint8_t> command;
        std::string text;
    };
    // Sixteen-bit values are signed, high byte first: 0x7918 is 31000 and 0x86E8 is 34536 - 65536
    // = -31000. In the second byte of 'C' the top bit selects set position over target, so 0x83 is
    // slave 3 with that bit set.
    const Case cases[] = {
        {{'C', 0x83, 0x00, 0xFF, 0xFF}, "C slave 3 set position -1 flag 0 (MCF_OFF)"},
        {{'C', 0x03, 0x18, 0x79, 0x18}, "C slave 3 target 31000 flag 24 (MCF_ON)"},
        {{'C', 0x05, 0x08, 0x86, 0xE8}, "C slave 5 target -31000 flag 8 (MCF_FREEZE)"},
        {{'N', 0x03, 0x00}, "N all motors' positions?"},
        {{'S', 0x02, 0x03, 0x2C, 0x2C, 0x00}, "S slave 2 speed limits +44 -44"},
        {{'V', 0x04, 0x02}, "V slave 4 DYL?"},
        {{0xC5, 0x0F}, "C5 sensor controller 15 readings? (12-bit)"},
        {{'A', 0x01, 0x01}, "A all motors on"},
    };
    for (const Case& c : cases) {
        EXPECT_EQ(FrameTrace::describeCommand(c.command), c.text);
    }
    // 0xFF38 is 65336 - 65536 = -200; the status stands before the position, and the PWM is the
    // last byte.
    EXPECT_EQ(FrameTrace::describeAnswer({'D', 1}, {'d', 1, 88, 0xFF, 0x38, 0x00, 0x05, 7}),
              "status 88 (at rest) position -200 velocity 5 PWM 7");
    // An answer whose fields are all zero reads as a refusal, not as position 0.
    EXPECT_EQ(FrameTrace::describeAnswer({'D', 9}, {'d', 0, 0, 0, 0, 0, 0, 0}),
              "refused (no motor with that slave ID?)");
    EXPECT_EQ(FrameTrace::describeAnswer({'N', 3, 0},
                                         {'n', 0xFF, 0x38, 0, 1, 0, 2, 0, 3, 0, 4, 0, 5}),
              "positions -200 1 2 3 4 5");
}

// Appends the CRC high byte first. The bytes before from are left out of it: a request passes 3 to
// skip start byte, address and length, an answer starts at 0. computeCrc gets its length as one
// byte, so the covered part must not exceed 255 bytes.
std::vector<std::uint8_t> withCrc(std::vector<std::uint8_t> bytes, std::size_t from = 0) {
    const std::uint16_t crc =
        computeCrc(bytes.data() + from, static_cast<std::uint8_t>(bytes.size() - from));
    bytes.push_back(static_cast<std::uint8_t>(crc >> 8));
    bytes.push_back(static_cast<std::uint8_t>(crc & 0xFF));
    return bytes;
}

TEST(FrameTraceTest, TheFirmwareAnswerSetsTheLengthOfTheStatusDump) {
    // Firmware 4.15 answers 'X' with 121 bytes; the default table says 139,
    // which would swallow the echo that follows.
    std::vector<std::uint8_t> stream = withCrc({0x01, 0x18, 0x01, 'B'}, 3);
    // Read with 139, the dump would claim 141 bytes with its CRC, but just 123 + 6 + 3 = 132 are
    // left, so the echo request and its answer would vanish into it.
    for (const std::vector<std::uint8_t>& part :
         {withCrc({'b', 4, 15}), withCrc({0x01, 0x18, 0x01, 'X'}, 3),
          withCrc(std::vector<std::uint8_t>(121, 'x')), withCrc({0x01, 0x18, 0x01, 'Z'}, 3),
          withCrc({'z'})}) {
        stream.insert(stream.end(), part.begin(), part.end());
    }
    std::vector<std::string> lines;
    FrameTrace trace([&lines](const std::string& line) { lines.push_back(line); });
    trace.stream(stream);
    ASSERT_EQ(lines.size(), 6u);
    EXPECT_NE(lines[3].find("<- 121 bytes"), std::string::npos) << lines[3];
    EXPECT_NE(lines[3].find("crc ok"), std::string::npos) << lines[3];
    EXPECT_NE(lines[4].find("-> [24] Z echo?"), std::string::npos) << lines[4];
    EXPECT_NE(lines[5].find("<- echo"), std::string::npos) << lines[5];
}

}  // namespace
