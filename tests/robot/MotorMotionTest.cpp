/*
 * Checks how CMotBase moves a motor and waits for it, with scripted state answers in place of a
 * moving axis. A move checks its target against the encoder range, stores it, sends it, and if
 * asked to wait polls the state until arrival, crash or timeout. Tests give the sequence of states
 * through answerStates and then count the polls, which tells when the wait ended. Several tests
 * depend on real time, because the wait pauses about 200 ms between polls; their bounds leave room
 * for a slow machine.
 */
#include <gtest/gtest.h>

#include <chrono>
#include <cmath>
#include <limits>
#include <string>
#include <thread>
#include <vector>

#include "jorvane/common/Exception.h"
#include "jorvane/robot/COrvBase.h"
#include "robot/RecordingProtocol.h"

namespace {

using jorvane_test::Bytes;
using jorvane_test::RecordingProtocol;
using Clock = std::chrono::steady_clock;

constexpr std::uint8_t kSlave = 3;
// First byte of a state request. It separates polls from position commands, both in the responder
// and when packets are counted.
constexpr std::uint8_t kReadState = 0x44;

// Builds an accepted state answer with velocity and PWM at 0. The position goes through an
// unsigned type so the shift yields plain two's complement bytes: -200 becomes 0xFF, 0x38.
Bytes stateAnswer(std::uint8_t status, std::int16_t position) {
    const auto p = static_cast<std::uint16_t>(position);
    return {
        0x00, 0x01, status, static_cast<std::uint8_t>(p >> 8), static_cast<std::uint8_t>(p & 0xFF),
        0x00, 0x00, 0x00};
}

// Cuts to whole milliseconds, so a gap of 199.9 ms counts as 199.
long msBetween(Clock::time_point a, Clock::time_point b) {
    return static_cast<long>(std::chrono::duration_cast<std::chrono::milliseconds>(b - a).count());
}

// A motor with the encoder range -200 to 900, counting down as the angle rises.
class MotorMotion : public ::testing::Test {
protected:
    void SetUp() override {
        motor.init(base, kSlave, wire);
        // The angle equals 1100.5 encoder counts, which is cut to 1100, giving 900 - 1100 = -200.
        // The extra half count keeps floating-point rounding from landing on 1099.
        motor.setInitialParameters(0.0, ZVK::kTwoPi * 1100.5 / 4000, 4000, 900, 1);
        ASSERT_EQ(motor.encoderMin(), -200);
        ASSERT_EQ(motor.encoderMax(), 900);
    }

    // Every state read answers the next of these; the last one repeats.
    void answerStates(std::vector<Bytes> states) {
        // The responder owns its copy of the list and its counter, so each call to answerStates
        // starts again from the first state. Commands are accepted without advancing the counter.
        // The list must not be empty, since size() - 1 would wrap and the index would be invalid.
        wire.setResponder(
            [states, n = std::size_t{0}](const Bytes& p) mutable -> RecordingProtocol::Reply {
                if (p[0] != kReadState) {
                    return RecordingProtocol::accepted();
                }
                const Bytes& a = states[std::min(n, states.size() - 1)];
                ++n;
                return {a, nullptr};
            });
    }

    COrvBase base;
    RecordingProtocol wire;
    CMotBase motor;
};

// Both ends of the range are valid targets and the first value past either end is not. The check
// must use the full 32-bit target, before it is narrowed for the packet. Refused cases ask for a
// wait, yet not even a state poll may go out.
TEST_F(MotorMotion, TargetsAreCheckedAgainstTheRangeBeforeSending) {
    struct Case {
        std::int32_t target;
        bool accepted;
        Bytes expected;
    };
    const std::vector<Case> cases = {
        {-200, true, {0x43, kSlave, 0x18, 0xFF, 0x38}},
        {900, true, {0x43, kSlave, 0x18, 0x03, 0x84}},
        {-201, false, {}},
        {901, false, {}},
        // Its low 16 bits (4464) lie in the range; the full value does not.
        {70000, false, {}},
        {std::numeric_limits<std::int32_t>::min(), false, {}},
    };
    for (const Case& c : cases) {
        wire.clearRecord();
        const MotorPositionCommand before = motor.tps();
        if (c.accepted) {
            motor.moveToEncoder(c.target, false, 10, 1000);
            ASSERT_EQ(wire.packets().size(), 1u) << c.target;
            EXPECT_EQ(wire.packets()[0], c.expected) << c.target;
            EXPECT_EQ(motor.tps().position, c.target);
            EXPECT_EQ(motor.tps().mcf, MCF_ON);
        } else {
            EXPECT_THROW(motor.moveToEncoder(c.target, true, 10, 1000), MotorOutOfRangeException)
                << c.target;
            EXPECT_TRUE(wire.packets().empty()) << c.target;
            EXPECT_EQ(motor.tps().position, before.position) << c.target;
        }
    }
}

// The target is stored before the slave answers, so it survives the refusal. The single packet
// shows that the wait never started.
TEST_F(MotorMotion, RefusedTargetStillLeavesTheNewTargetStored) {
    wire.answerNext({0x00, 0x00, 0x00});
    EXPECT_THROW(motor.moveToEncoder(123, true, 10, 1000), ParameterWritingException);
    EXPECT_EQ(motor.tps().position, 123);
    EXPECT_EQ(wire.packets().size(), 1u);
}

TEST_F(MotorMotion, AnglesAreConvertedFromDegrees) {
    // 90 degrees is a quarter of 4000 counts, and 900 - 1000 = -100.
    motor.moveToAngle(90.0, false, 10, 1000);
    EXPECT_EQ(wire.packets().at(0), (Bytes{0x43, kSlave, 0x18, 0xFF, 0x9C}));  // -100

    wire.clearRecord();
    EXPECT_THROW(motor.moveToAngle(-10.0, false, 10, 1000), MotorOutOfRangeException);  // 1011
    EXPECT_TRUE(wire.packets().empty());

    // 45 degrees is 500 counts, so the target is 900 - 500 = 400. It is stored and marked as
    // pending.
    motor.setTargetAngle(45.0);
    EXPECT_EQ(motor.tps().position, 400);
    EXPECT_TRUE(motor.targetPending());
}

// Each relative move first reads the state and then adds to the reported position, not to the last
// target. The slave keeps reporting 100, so the moves go to 150 and 50; counting from the previous
// target would have made the second one 100.
TEST_F(MotorMotion, IncrementsStartFromTheReportedPosition) {
    answerStates({stateAnswer(88, 100)});
    motor.moveByEncoder(50, false, 10, 1000);
    motor.moveBackByEncoder(50, false, 10, 1000);
    ASSERT_EQ(wire.packets().size(), 4u);
    EXPECT_EQ(wire.packets()[0], (Bytes{0x44, kSlave}));
    EXPECT_EQ(wire.packets()[1], (Bytes{0x43, kSlave, 0x18, 0x00, 150}));
    EXPECT_EQ(wire.packets()[3], (Bytes{0x43, kSlave, 0x18, 0x00, 50}));

    wire.clearRecord();
    // 100 + 801 is 901, one past the end. The extreme increments that follow would overflow a
    // 32-bit sum, and must be refused rather than wrap into the range.
    EXPECT_THROW(motor.moveByEncoder(801, false, 10, 1000), MotorOutOfRangeException);
    EXPECT_THROW(motor.moveByEncoder(std::numeric_limits<std::int32_t>::max(), false, 10, 1000),
                 MotorOutOfRangeException);
    EXPECT_THROW(motor.moveBackByEncoder(std::numeric_limits<std::int32_t>::min(), false, 10, 1000),
                 MotorOutOfRangeException);
    EXPECT_EQ(wire.count(0x43), 0u);
}

TEST_F(MotorMotion, ArrivalNeedsADistanceBelowTheTolerance) {
    struct Case {
        std::int16_t position;
        bool arrivedAtFirstPoll;
    };
    const std::vector<Case> cases = {
        {490, false}, {491, true}, {500, true}, {509, true}, {510, false}};
    for (const Case& c : cases) {
        wire.clearRecord();
        // The first status is 152, so an arrival at the first poll is due to the position alone.
        // The second answer lies on the target and ends the cases that were still at distance 10,
        // which is not below the tolerance.
        answerStates({stateAnswer(152, c.position), stateAnswer(88, 500)});
        motor.moveToEncoder(500, true, 10, 5000);
        EXPECT_EQ(wire.count(kReadState), c.arrivedAtFirstPoll ? 1u : 2u) << c.position;
    }
}

TEST_F(MotorMotion, StateModesWaitForTheirStatus) {
    struct Case {
        std::int32_t mode;
        std::vector<std::uint8_t> statuses;
        std::size_t polls;
    };
    const std::vector<Case> cases = {
        {1, {152, 0, 88}, 3},
        {2, {152, 152, 88}, 3},
        {2, {0}, 1},
    };
    for (const Case& c : cases) {
        wire.clearRecord();
        std::vector<Bytes> states;
        for (std::uint8_t s : c.statuses) {
            states.push_back(stateAnswer(s, 0));
        }
        answerStates(states);
        // The position is on the target from the first poll, so extra polls prove that modes 1 and
        // 2 go by the status. Mode 1 passes over status 0 and waits for 88, while mode 2 ends on
        // either of them.
        motor.waitFor(0, 10, c.mode, 5000);
        EXPECT_EQ(wire.packets().size(), c.polls) << "mode " << c.mode;
    }
}

// Status 40 means a crash. The reported position equals the target, so mode 0 would report success
// if it tested arrival first. Mode 9 shows that a crash also ends modes that have no arrival
// condition.
TEST_F(MotorMotion, CrashEndsTheWaitBeforeArrivalIsTested) {
    for (std::int32_t mode : {0, 1, 2, 9}) {
        wire.clearRecord();
        answerStates({stateAnswer(40, 500)});
        try {
            motor.waitFor(500, 10, mode, 5000);
            ADD_FAILURE() << "mode " << mode << ": no exception";
        } catch (const MotorCrashException& e) {
            EXPECT_STREQ(e.what(), "Motor crashed");
        }
        EXPECT_EQ(wire.packets().size(), 1u) << "mode " << mode;
    }
}

TEST_F(MotorMotion, TimeoutEndsAWaitThatNeverArrives) {
    answerStates({stateAnswer(152, 0)});
    const auto begin = Clock::now();
    EXPECT_THROW(motor.waitFor(500, 10, 0, 1000), MotorTimeoutException);
    const long took = msBetween(begin, Clock::now());
    EXPECT_GE(took, 1000);
    EXPECT_LT(took, 2500);
    const auto& times = wire.times();
    // Polls about 200 ms apart give five or six within 1000 ms, and four allows for a slow
    // machine. The lower limit of 190 ms below catches a loop that polls without pausing.
    EXPECT_GE(times.size(), 4u);
    EXPECT_LE(times.size(), 6u);
    for (std::size_t i = 1; i < times.size(); ++i) {
        EXPECT_GE(msBetween(times[i - 1], times[i]), 190) << "poll " << i;
    }
}

TEST_F(MotorMotion, OtherModesOnlyEndByTimeout) {
    // This state would end modes 0, 1 and 2 at once, so the timeout is due to the mode and not to
    // the motor.
    answerStates({stateAnswer(88, 500)});
    EXPECT_THROW(motor.waitFor(500, 10, 3, 300), MotorTimeoutException);
    EXPECT_GE(wire.packets().size(), 1u);
    EXPECT_LE(wire.packets().size(), 3u);
}

TEST_F(MotorMotion, TimeoutIsTestedBeforeEachPollNotAfter) {
    // With 1 ms the first poll still happens; the limit has passed before a second.
    answerStates({stateAnswer(152, 0)});
    EXPECT_THROW(motor.waitFor(500, 10, 0, 1), MotorTimeoutException);
    EXPECT_EQ(wire.packets().size(), 1u);
}

// The answer takes 30 ms against a limit of 5 ms. It is evaluated before the clock is tested
// again, so the arrival wins.
TEST_F(MotorMotion, AnAnswerThatComesAfterTheLimitStillCounts) {
    wire.setResponder([](const Bytes&) -> RecordingProtocol::Reply {
        std::this_thread::sleep_for(std::chrono::milliseconds(30));
        return {stateAnswer(88, 500), nullptr};
    });
    EXPECT_NO_THROW(motor.waitFor(500, 10, 0, 5));
    EXPECT_EQ(wire.packets().size(), 1u);
}

TEST_F(MotorMotion, NoTimeLimitBelowOne) {
    for (std::int32_t timeout : {0, -1}) {
        wire.clearRecord();
        // Six polls (over a second) before the motor arrives.
        answerStates({stateAnswer(152, 0), stateAnswer(152, 100), stateAnswer(152, 200),
                      stateAnswer(152, 300), stateAnswer(152, 400), stateAnswer(88, 500)});
        // Five pauses lie between the six polls. Had 0 or -1 been taken as a real limit, the wait
        // would have ended after the first poll.
        motor.moveToEncoder(500, true, 10, timeout);
        EXPECT_EQ(wire.count(kReadState), 6u) << timeout;
    }
}

// A refused read is not retried, although time is left.
TEST_F(MotorMotion, RefusedStateReadEndsTheWait) {
    wire.answerNext({0x00, 0x00});
    EXPECT_THROW(motor.waitFor(500, 10, 0, 1000), ParameterReadingException);
    EXPECT_EQ(wire.packets().size(), 1u);
}

// unblock reads the state and sends the reported position back with the freeze flag. The packet
// goes to the plain address 3, not 0x83 as with sendAPS, but the command is recorded in aps. The
// earlier target of 700 stays in tps.
TEST_F(MotorMotion, UnblockFreezesWhereTheMotorStands) {
    motor.moveToEncoder(700, false, 10, 1000);
    wire.clearRecord();
    answerStates({stateAnswer(152, -200)});
    motor.unblock();
    ASSERT_EQ(wire.packets().size(), 2u);
    EXPECT_EQ(wire.packets()[0], (Bytes{0x44, kSlave}));
    EXPECT_EQ(wire.packets()[1], (Bytes{0x43, kSlave, 0x08, 0xFF, 0x38}));
    EXPECT_EQ(motor.aps().mcf, MCF_FREEZE);
    EXPECT_EQ(motor.tps().position, 700);
}

// setTarget makes no range check, unlike moveToEncoder: 70000 is stored as 70000 - 65536 = 4464
// and marked as pending.
TEST_F(MotorMotion, StoredTargetsKeepTheLow16BitsAndSendNothing) {
    motor.setTarget(70000);
    EXPECT_EQ(motor.tps().position, 4464);
    EXPECT_TRUE(motor.targetPending());
    motor.setTarget(-1);
    EXPECT_EQ(motor.tps().position, -1);
    motor.clearTarget();
    EXPECT_FALSE(motor.targetPending());
    EXPECT_TRUE(wire.packets().empty());
}

TEST(MotorAngles, AngleRangeIncludesBothEnds) {
    CMotBase m;
    // 0.5, 1.0 and their sum are exact in binary, so the test at the upper end does not depend on
    // rounding.
    m.setInitialParameters(0.5, 1.0, 4000, 0, 1);
    struct Case {
        double radians;
        bool inRange;
    };
    for (const Case& c : std::vector<Case>{
             {0.5, true}, {1.5, true}, {1.0, true}, {0.4999, false}, {1.5001, false}}) {
        EXPECT_EQ(m.angleInRange(c.radians), c.inRange) << c.radians;
    }
    // An end below the offset leaves no angle in range.
    m.setInitialParameters(0.5, -1.0, 4000, 0, 1);
    // The end is now -0.5, so an angle would have to be at least 0.5 and at most -0.5 at once.
    // Even the offset itself is refused.
    for (double r : {-0.5, 0.0, 0.5, 1.0}) {
        EXPECT_FALSE(m.angleInRange(r)) << r;
    }
}

}  // namespace
