/*
 * Checks the serial protocol against a scripted device, with no line or arm behind it. A test
 * queues answers or faults, starts the protocol with init, which spends one answer on the firmware
 * query, and then calls exchange; the device's recorded frames and read sizes show how often it
 * wrote and read. The shared fixture clears those records after init, so its tests count their own
 * traffic. Two levels of repetition are told apart: new attempts after a bad or short answer, and
 * rewrites of a frame that did not go out whole.
 */
#include <gtest/gtest.h>

#include <array>
#include <stdexcept>

#include "ScriptedDevice.h"
#include "jorvane/transport/ArmLine.h"
#include "jorvane/transport/CCplSerialCRC.h"

namespace {

using jorvane::kMasterBusAddress;

// A protocol started on a device whose master controller answers the
// firmware query with version 4, revision 42.
class Protocol : public ::testing::Test {
protected:
    // The firmware answer must be queued before init, which reads it. The records are cleared
    // afterwards, and 0xEE marks answer bytes that nothing has written.
    void SetUp() override {
        device.answer(withCrc({'b', 4, 42}));
        ASSERT_TRUE(protocol.init(device, kMasterBusAddress));
        device.frames.clear();
        device.readSizes.clear();
        answer.fill(0xEE);
    }

    // Declared before protocol, which goes on using it after init, so that it is destroyed later.
    ScriptedDevice device;
    CCplSerialCRC protocol;
    std::array<std::uint8_t, kAnswerBufferSize> answer{};
    std::uint8_t answerLength = 0;
};

const Bytes kSetTarget = {'C', 1, 2, 3, 4};  // 'C': 5 bytes out, 3 back
// Start byte, address, length 5, then the five command bytes and their CRC, 10 bytes in all. The
// CRC covers the body without the header. This has to be defined after kSetTarget, since it is
// built from it at start-up.
const Bytes kSetTargetFrame = [] {
    Bytes frame = {0x01, kMasterBusAddress, 5};
    const Bytes body = withCrc(kSetTarget);
    frame.insert(frame.end(), body.begin(), body.end());
    return frame;
}();

// True while the whole buffer still holds the 0xEE fill, which shows that a failed exchange left
// the caller's buffer alone.
bool untouched(const std::array<std::uint8_t, kAnswerBufferSize>& buffer) {
    for (std::uint8_t b : buffer) {
        if (b != 0xEE) {
            return false;
        }
    }
    return true;
}

TEST(ProtocolStart, QueriesTheMasterFirmwareWithTheKnownFrame) {
    ScriptedDevice device;
    device.answer(withCrc({0x62, 0x04, 0x2A}));
    CCplSerialCRC protocol;

    EXPECT_TRUE(protocol.init(device, kMasterBusAddress));

    ASSERT_EQ(device.frames.size(), 1U);
    EXPECT_EQ(device.frames[0], (Bytes{0x01, 0x18, 0x01, 0x42, 0x31, 0x80}));
    EXPECT_EQ(device.readSizes, (std::vector<std::int32_t>{5}));
    std::int16_t version = -1;
    std::int16_t revision = -1;
    protocol.getMasterFirmware(version, revision);
    EXPECT_EQ(version, 4);
    EXPECT_EQ(revision, 42);
    EXPECT_EQ(protocol.answerLength('X'), 181);
}

TEST(ProtocolStart, StatusDumpLengthFollowsTheMasterFirmware) {
    struct Case {
        std::uint8_t version;
        std::uint8_t revision;
        int length;
    };
    // The steps for version 4 lie at revisions 16, 19 and 40. In the listed cases version 0 gives
    // 181 and versions 1 to 3 give 139 whatever the revision, so 3.40 is 139 while 5.40 is 181.
    // With 255, the values must come back unsigned, not as -1.
    const Case cases[] = {
        {4, 15, 121}, {4, 16, 127}, {4, 18, 127}, {4, 19, 139},    {4, 39, 139}, {4, 40, 181},
        {4, 0, 121},  {5, 39, 139}, {5, 40, 181}, {9, 200, 181},   {0, 0, 181},  {0, 99, 181},
        {1, 50, 139}, {2, 0, 139},  {3, 40, 139}, {255, 255, 181},
    };
    for (const Case& c : cases) {
        ScriptedDevice device;
        device.answer(withCrc({'b', c.version, c.revision}));
        CCplSerialCRC protocol;
        ASSERT_TRUE(protocol.init(device, kMasterBusAddress));
        std::int16_t version = -1;
        std::int16_t revision = -1;
        protocol.getMasterFirmware(version, revision);
        EXPECT_EQ(version, c.version);
        EXPECT_EQ(revision, c.revision);
        EXPECT_EQ(protocol.answerLength('X'), c.length)
            << "version " << int(c.version) << " revision " << int(c.revision);
    }
}

TEST(ProtocolStart, UnexpectedFirmwareAnswerLeavesDefaultsAndAUsableProtocol) {
    ScriptedDevice device;
    // The CRC is right and just the first byte is wrong, so init returns false instead of
    // throwing. The length of 139 below shows that the zeros were not taken as a version.
    device.answer(withCrc({'a', 0, 0}));  // version 0 would mean 181
    CCplSerialCRC protocol;

    EXPECT_FALSE(protocol.init(device, kMasterBusAddress));

    std::int16_t version = -1;
    std::int16_t revision = -1;
    protocol.getMasterFirmware(version, revision);
    EXPECT_EQ(version, 0);
    EXPECT_EQ(revision, 0);
    EXPECT_EQ(protocol.answerLength('X'), 139);

    device.answer(withCrc({'c', 7, 8}));
    std::array<std::uint8_t, kAnswerBufferSize> answer{};
    std::uint8_t length = 0;
    protocol.exchange(kSetTarget.data(), answer.data(), length);
    EXPECT_EQ(length, 3);
    EXPECT_EQ(answer[0], 'c');
}

// A device fault leaves init as an exception, unlike an answer that arrives but is not the
// expected one, which makes it return false.
TEST(ProtocolStart, ErrorsOfTheFirmwareQueryPropagate) {
    ScriptedDevice device;
    device.failRead([] { throw DeviceReadException("fake", "gone"); });
    CCplSerialCRC protocol;
    EXPECT_THROW(protocol.init(device, kMasterBusAddress), DeviceReadException);
}

// The length comes from the table entry for the command code, so the 35 filler bytes after the
// five of 'C' must stay unsent.
TEST_F(Protocol, SendsOnlyTheTableLengthOfALongerPacket) {
    Bytes packet = kSetTarget;
    packet.resize(40, 0x77);  // the caller's buffer is longer than the command
    device.answer(withCrc({'c', 1, 0}));

    protocol.exchange(packet.data(), answer.data(), answerLength);

    ASSERT_EQ(device.frames.size(), 1U);
    EXPECT_EQ(device.frames[0], kSetTargetFrame);
    EXPECT_EQ(device.readSizes, (std::vector<std::int32_t>{5}));
    EXPECT_EQ(answerLength, 3);
    EXPECT_EQ(answer[0], 'c');
    EXPECT_EQ(answer[1], 1);
    EXPECT_EQ(answer[2], 0);
    EXPECT_EQ(answer[3], 0xEE) << "the CRC is not part of the answer";
}

TEST_F(Protocol, GivesUpAfterFourAttemptsWithTheLastError) {
    const Bytes good = withCrc({'c', 1, 0});
    // The payload is intact and the two CRC bytes are exchanged, so the CRC check alone can reject
    // it.
    const Bytes swapped = {good[0], good[1], good[2], good[4], good[3]};

    // Silent arm: nothing scripted.
    EXPECT_THROW(protocol.exchange(kSetTarget.data(), answer.data(), answerLength),
                 ReadNotCompleteException);
    EXPECT_EQ(device.frames, std::vector<Bytes>(4, kSetTargetFrame));
    EXPECT_TRUE(untouched(answer));

    device.frames.clear();
    for (int i = 0; i < 4; ++i) {
        device.answer(swapped);
    }
    device.answer(good);  // one too late
    EXPECT_THROW(protocol.exchange(kSetTarget.data(), answer.data(), answerLength),
                 WrongCRCException);
    EXPECT_EQ(device.frames, std::vector<Bytes>(4, kSetTargetFrame));
    EXPECT_TRUE(untouched(answer));
}

// Short answers and CRC errors draw on the same count of attempts: three mixed failures leave one.
TEST_F(Protocol, SucceedsAtTheFourthAttempt) {
    device.failRead([] { throw ReadNotCompleteException("fake"); });
    device.answer({'c', 1, 0, 0x00, 0x00});  // bad CRC
    device.failRead([] { throw ReadNotCompleteException("fake"); });
    device.answer(withCrc({'c', 9, 8}));

    protocol.exchange(kSetTarget.data(), answer.data(), answerLength);

    EXPECT_EQ(device.frames, std::vector<Bytes>(4, kSetTargetFrame));
    EXPECT_EQ(answerLength, 3);
    EXPECT_EQ(answer[0], 'c');
    EXPECT_EQ(answer[1], 9);
    EXPECT_EQ(answer[2], 8);
}

// A write cut short is repeated inside the same attempt: three faults cost four writes but a
// single read. With a fourth fault the exchange ends after 4 frames, not after 4 attempts of 4
// writes each.
TEST_F(Protocol, RewritesAnIncompleteFrameThreeTimesWithinAnAttempt) {
    const auto incomplete = [] { throw WriteNotCompleteException("fake"); };
    for (int i = 0; i < 3; ++i) {
        device.failWrite(incomplete);
    }
    device.answer(withCrc({'c', 1, 0}));
    protocol.exchange(kSetTarget.data(), answer.data(), answerLength);
    EXPECT_EQ(device.frames, std::vector<Bytes>(4, kSetTargetFrame));
    EXPECT_EQ(device.readSizes.size(), 1U);

    device.frames.clear();
    device.readSizes.clear();
    for (int i = 0; i < 4; ++i) {
        device.failWrite(incomplete);
    }
    // Would be read if a fifth write were made, so the empty readSizes shows that the exchange
    // stopped.
    device.answer(withCrc({'c', 1, 0}));
    answer.fill(0xEE);
    EXPECT_THROW(protocol.exchange(kSetTarget.data(), answer.data(), answerLength),
                 WriteNotCompleteException);
    EXPECT_EQ(device.frames.size(), 4U) << "no further attempt after a failed write";
    EXPECT_TRUE(device.readSizes.empty());
    EXPECT_TRUE(untouched(answer));
}

// Faults other than an incomplete transfer end the exchange after its first write, yet leave the
// protocol able to run the next one.
TEST_F(Protocol, OtherDeviceErrorsLeaveAtOnce) {
    struct Case {
        const char* what;
        bool onWrite;
        ScriptedDevice::Fault fault;
    };
    const Case cases[] = {
        {"read failure", false, [] { throw DeviceReadException("fake", "ReadFile failed"); }},
        {"read purge", false, [] { throw DeviceReadException("fake", "PurgeComm failed"); }},
        {"port not open on read", false, [] { throw PortNotOpenException("fake"); }},
        {"write failure", true, [] { throw DeviceWriteException("fake", "WriteFile failed"); }},
        {"port not open on write", true, [] { throw PortNotOpenException("fake"); }},
    };
    for (const Case& c : cases) {
        ScriptedDevice fresh;
        fresh.answer(withCrc({'b', 4, 42}));
        CCplSerialCRC started;
        ASSERT_TRUE(started.init(fresh, kMasterBusAddress));
        fresh.frames.clear();
        (c.onWrite ? fresh.failWrite(c.fault) : fresh.failRead(c.fault));
        // Queued behind the fault: a silent retry would use it up and make the exchange succeed.
        fresh.answer(withCrc({'c', 1, 0}));

        answer.fill(0xEE);
        EXPECT_THROW(started.exchange(kSetTarget.data(), answer.data(), answerLength), Exception)
            << c.what;
        EXPECT_EQ(fresh.frames.size(), 1U) << c.what;
        EXPECT_TRUE(untouched(answer)) << c.what;

        // Still usable: the scripted good answer is the next one read.
        started.exchange(kSetTarget.data(), answer.data(), answerLength);
        EXPECT_EQ(answer[0], 'c') << c.what;
    }
}

TEST_F(Protocol, RefusesUnknownCommandCodesBeforeSending) {
    // Includes the neighbours of the capital letters, 0x40 and 0x5B, letters without a command
    // such as 0x48 'H', and 0x61 'a', in the lower case that answers use. A send length of 0 marks
    // an unknown code.
    for (std::uint8_t code : {0x00, 0x40, 0x48, 0x57, 0x5B, 0x61, 0xC6, 0xFF}) {
        const std::uint8_t packet[4] = {code, 0, 0, 0};
        EXPECT_THROW(protocol.exchange(packet, answer.data(), answerLength), std::invalid_argument)
            << int(code);
        EXPECT_EQ(protocol.sendLength(code), 0) << int(code);
    }
    EXPECT_TRUE(device.frames.empty());
    EXPECT_TRUE(device.readSizes.empty());
}

// 'C' is a known code, so the refusal comes from the absent init.
TEST(ProtocolLifecycle, ExchangeBeforeInitIsRefused) {
    CCplSerialCRC protocol;
    std::array<std::uint8_t, kAnswerBufferSize> answer{};
    std::uint8_t length = 0;
    EXPECT_THROW(protocol.exchange(kSetTarget.data(), answer.data(), length), std::logic_error);
    std::int16_t version = -1;
    std::int16_t revision = -1;
    protocol.getMasterFirmware(version, revision);
    EXPECT_EQ(version, 0);
    EXPECT_EQ(revision, 0);
}

}  // namespace
