/*
 * Tests CSctBase by itself, with a base on which create() was not called: init() checks the
 * description and sizes data(), then recvDAT() sends one two-byte command and copies the readings
 * from the answer. The recording wire supplies the answers and shows what was sent. A read that
 * fails must leave the earlier values in place.
 */
#include <gtest/gtest.h>

#include <stdexcept>
#include <vector>

#include "jorvane/common/Exception.h"
#include "jorvane/robot/COrvBase.h"
#include "robot/RecordingProtocol.h"

namespace {

using jorvane_test::Bytes;
using jorvane_test::RecordingProtocol;

// Byte 1 is the success flag, followed by 16 rising readings. Starting at 0xF0 they end at exactly
// 255; a higher start would wrap to 0.
Bytes readingsAnswer(std::uint8_t first) {
    Bytes a = {0x00, 0x01};
    for (int i = 0; i < 16; ++i) {
        a.push_back(static_cast<std::uint8_t>(first + i));
    }
    return a;
}

TEST(SensorController, ReadCommandFollowsTheResolution) {
    struct Case {
        std::int16_t resolution;
        std::uint8_t code;
    };
    // Only 12 selects C5; other resolutions, even the higher 16, fall back to 45.
    for (const Case& c : std::vector<Case>{{8, 0x45}, {12, 0xC5}, {10, 0x45}, {16, 0x45}}) {
        COrvBase base;
        RecordingProtocol wire;
        CSctBase sensors;
        ASSERT_TRUE(sensors.init(base, {15, c.resolution, 16}, wire));
        wire.answerNext(readingsAnswer(0xF0));
        sensors.recvDAT();
        ASSERT_EQ(wire.packets().size(), 1u);
        EXPECT_EQ(wire.packets()[0], (Bytes{c.code, 0x0F})) << c.resolution;
        // One unsigned byte a sensor, whatever the resolution.
        ASSERT_EQ(sensors.data().size(), 16u);
        EXPECT_EQ(sensors.data()[0], 240);
        EXPECT_EQ(sensors.data()[15], 255);
    }
}

TEST(SensorController, ReadsOnlyItsOwnCountOfValues) {
    COrvBase base;
    RecordingProtocol wire;
    CSctBase sensors;
    sensors.init(base, {15, 8, 4}, wire);
    // init() already fills data() with one zero a sensor.
    EXPECT_EQ(sensors.data(), (std::vector<std::int16_t>{0, 0, 0, 0}));
    wire.answerNext(readingsAnswer(10));
    sensors.recvDAT();
    // The answer has 16 readings, and the last twelve are ignored.
    EXPECT_EQ(sensors.data(), (std::vector<std::int16_t>{10, 11, 12, 13}));
}

TEST(SensorController, RefusedReadKeepsThePreviousValues) {
    COrvBase base;
    RecordingProtocol wire;
    CSctBase sensors;
    sensors.init(base, {15, 8, 16}, wire);
    wire.answerNext(readingsAnswer(1));
    sensors.recvDAT();
    Bytes refused = readingsAnswer(100);
    // Only the flag is cleared; the readings stay plausible, so copying them before the check
    // would show up as 100.
    refused[1] = 0;
    wire.answerNext(refused);
    try {
        sensors.recvDAT();
        FAIL() << "no exception";
    } catch (const ParameterReadingException& e) {
        EXPECT_STREQ(e.what(), "Reading 'DAT' parameters failed");
    }
    wire.failNext(ReadNotCompleteException("p"));
    EXPECT_THROW(sensors.recvDAT(), ReadNotCompleteException);
    // Still the values of the first read, after a refused answer and after an exception from the
    // wire.
    EXPECT_EQ(sensors.data()[0], 1);
    EXPECT_EQ(sensors.data()[15], 16);
}

TEST(SensorController, NoSensorsStillSendsTheCommand) {
    COrvBase base;
    RecordingProtocol wire;
    CSctBase sensors;
    sensors.init(base, {15, 8, 0}, wire);
    wire.answerNext(readingsAnswer(1));
    sensors.recvDAT();
    EXPECT_EQ(wire.packets().size(), 1u);
    EXPECT_TRUE(sensors.data().empty());
}

TEST(SensorController, RefusesCountsTheAnswerCannotHold) {
    COrvBase base;
    RecordingProtocol wire;
    // An answer has 16 readings, so 17 is the first count too many. After a refused init() the
    // object stays unusable and recvDAT() throws without sending.
    for (std::int16_t count : {-1, 17, 300}) {
        CSctBase sensors;
        EXPECT_THROW(sensors.init(base, {15, 8, count}, wire), std::invalid_argument) << count;
        EXPECT_THROW(sensors.recvDAT(), std::logic_error) << count;
    }
    EXPECT_TRUE(wire.packets().empty());
}

}  // namespace
