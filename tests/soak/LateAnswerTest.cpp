// A late answer that reaches the line while a later exchange waits for its
// own answer: the two motors stand far apart, so a position read tells whose
// answer was taken.

#include <gtest/gtest.h>

#include "jorvane/common/Exception.h"
#include "jorvane/transport/ArmLine.h"
#include "jorvane/transport/CCdlCOM.h"
#include "jorvane/transport/CCplSerialCRC.h"
#include "sim/VirtualArm.h"

namespace {

using jorvane::kArmLine;
using jorvane::kMasterBusAddress;

std::int16_t positionIn(const std::uint8_t* answer) {
    return static_cast<std::int16_t>((answer[3] << 8) | answer[4]);
}

TEST(LateAnswer, IsNeverTakenForAnotherMotorsStateRead) {
    orvsim::VirtualArm arm(orvsim::Setup::arm(2));
    arm.start();
    arm.setEncoderPosition(0, 1111);
    arm.setEncoderPosition(1, -2222);
    CCdlCOM line(kArmLine, arm.devicePath());
    CCplSerialCRC protocol;
    ASSERT_TRUE(protocol.init(line, kMasterBusAddress));

    std::uint8_t answer[kAnswerBufferSize];
    std::uint8_t length = 0;
    const std::uint8_t readFirst[2] = {'D', 1};
    const std::uint8_t readSecond[2] = {'D', 2};
    arm.injectFault({orvsim::FaultKind::kLate, 'D', 1, 1.0});
    protocol.exchange(readFirst, answer, length);
    EXPECT_EQ(positionIn(answer), 1111);

    // The next exchange's first answer is lost, so its read is still waiting
    // when the late answer arrives.
    arm.injectFault({orvsim::FaultKind::kDrop, 'D', 1, 1.0});
    protocol.exchange(readSecond, answer, length);
    EXPECT_EQ(positionIn(answer), -2222);
    protocol.exchange(readSecond, answer, length);
    EXPECT_EQ(positionIn(answer), -2222);
}

// An exchange that gives up after its fourth attempt, whose last answer is
// still on its way: the next command must not take it.
TEST(LateAnswer, AfterAFailedExchangeIsNotTakenForTheNext) {
    orvsim::VirtualArm arm(orvsim::Setup::arm(2));
    arm.start();
    arm.setEncoderPosition(0, 1111);
    arm.setEncoderPosition(1, -2222);
    CCdlCOM line(kArmLine, arm.devicePath());
    CCplSerialCRC protocol;
    ASSERT_TRUE(protocol.init(line, kMasterBusAddress));

    std::uint8_t answer[kAnswerBufferSize];
    std::uint8_t length = 0;
    const std::uint8_t readFirst[2] = {'D', 1};
    const std::uint8_t readSecond[2] = {'D', 2};
    arm.injectFault({orvsim::FaultKind::kDrop, 'D', 3, 1.0});
    arm.injectFault({orvsim::FaultKind::kLate, 'D', 1, 1.0});
    EXPECT_THROW(protocol.exchange(readFirst, answer, length), ReadNotCompleteException);

    // The next command's first answer is lost too, so its read is still
    // waiting when the late answer arrives.
    arm.injectFault({orvsim::FaultKind::kDrop, 'D', 1, 1.0});
    protocol.exchange(readSecond, answer, length);
    EXPECT_EQ(positionIn(answer), -2222);
}

}  // namespace
