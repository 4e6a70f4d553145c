/*
 * Sends raw command bytes to a simulated arm, without framing or CRC, and checks the answer bytes
 * and the motor state they leave behind. Each test builds its own Setup and ArmModel; ask is for
 * commands that must be answered, while tests of silence call handle directly. The model keeps its
 * state between commands, so their order matters: settings are written first and read back
 * afterwards. Motion needs simulated time, which passes through advance.
 */
#include <gtest/gtest.h>

#include <vector>

#include "sim/ArmModel.h"

namespace {

using Bytes = std::vector<std::uint8_t>;
using orvsim::ArmModel;
using orvsim::MotorKind;

// Silence is recorded as a non-fatal failure, because a gtest ASSERT cannot be used in a function
// that returns a value. The caller then gets an empty vector, so check the size before indexing
// where silence is possible.
Bytes ask(ArmModel& arm, const Bytes& command) {
    const ArmModel::Reply reply = arm.handle(command);
    EXPECT_TRUE(reply.answer.has_value()) << "silent: " << reply.why;
    return reply.answer.value_or(Bytes{});
}

// The high byte comes first and the result is read as two's complement: 0xFF 0x38 becomes 0xFF38,
// which is -200.
int signed16(const Bytes& b, std::size_t at) {
    return static_cast<std::int16_t>((b[at] << 8) | b[at + 1]);
}

orvsim::Setup armOf(int motors, MotorKind kind) {
    orvsim::Setup setup = orvsim::Setup::arm(motors);
    setup.kind = kind;
    return setup;
}

TEST(SimArmModelMaster, AnswersTheFirmwareQueryAndSizesTheCommandTableByIt) {
    struct Case {
        std::uint8_t version;
        std::uint8_t revision;
        std::size_t xLength;
    };
    // The pairs sit on both sides of each change in length: 4.15 gives 121, 4.16 gives 127, 4.19
    // gives 139 and 4.40 gives 181. The length does not simply grow with the version, since 0.0
    // gives 181 but 9.0 gives 139.
    const Case cases[] = {{0, 0, 181},  {2, 7, 139},  {4, 15, 121}, {4, 16, 127},
                          {4, 18, 127}, {4, 19, 139}, {4, 39, 139}, {4, 40, 181},
                          {5, 39, 139}, {5, 40, 181}, {9, 0, 139}};
    for (const Case& c : cases) {
        orvsim::Setup setup = orvsim::Setup::arm(5);
        setup.firmwareVersion = c.version;
        setup.firmwareRevision = c.revision;
        ArmModel arm(setup);
        EXPECT_EQ(ask(arm, {'B'}), (Bytes{'b', c.version, c.revision}));
        EXPECT_EQ(ask(arm, {'X'}).size(), c.xLength) << int(c.version) << "." << int(c.revision);
    }
}

TEST(SimArmModelMaster, AnswersEveryTableCommandWithItsLength) {
    ArmModel arm(orvsim::Setup::arm(5));
    EXPECT_EQ(ask(arm, {'Y'}).size(), 84U);
    EXPECT_EQ(ask(arm, {'Z'}), Bytes{'z'});
    EXPECT_EQ(ask(arm, {'U', 0, 0}).size(), 5U);
    EXPECT_EQ(ask(arm, {0xC7, 3, 1}).size(), 2U);
    EXPECT_EQ(ask(arm, {0xCC, 1, 0}).size(), 2U);
    EXPECT_EQ(ask(arm, {'G', 1, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0}).size(), 2U);
}

TEST(SimArmModelMaster, StaysSilentToUnknownOrShortCommands) {
    ArmModel arm(orvsim::Setup::arm(5));
    EXPECT_FALSE(arm.handle({0x00}).answer);
    EXPECT_FALSE(arm.handle({'W', 1}).answer);
    EXPECT_FALSE(arm.handle({'D'}).answer);  // needs the slave ID
}

TEST(SimArmModelMaster, OnlyTheNmpKindAnswersTheProbe) {
    ArmModel nmp(armOf(5, MotorKind::kNmp));
    EXPECT_EQ(ask(nmp, {'A', 0, 0}).size(), 2U);
    ArmModel classic(armOf(5, MotorKind::kClassic));
    EXPECT_FALSE(classic.handle({'A', 0, 0}).answer);
    // The classic kind does answer 'A' with other arguments, so its silence above depends on the
    // two zeros and not on the command byte.
    EXPECT_EQ(ask(classic, {'A', 1, 1}).size(), 2U);
}

TEST(SimArmModelMaster, ReportsAllStatusAndAllPositionsInMotorOrder) {
    ArmModel arm(orvsim::Setup::arm(6));
    // With 0x80 added to the slave ID, 'C' sets what the motor reads; with the plain ID it gives a
    // target to move to.
    ask(arm, {'C', 0x80 + 1, 8, 0xFF, 0x38});  // motor 0 reads -200, holding
    ask(arm, {'C', 0x80 + 6, 8, 0x01, 0x2C});  // motor 5 reads 300
    const Bytes positions = ask(arm, {'N', 3, 0});
    // One leading byte and two for each of six motors make 13, so motor i starts at 1 + 2 * i and
    // motor 5 at 11.
    ASSERT_EQ(positions.size(), 13U);
    EXPECT_EQ(signed16(positions, 1), -200);
    EXPECT_EQ(signed16(positions, 11), 300);
    const Bytes status = ask(arm, {'N', 1, 0});
    EXPECT_EQ(status[1], orvsim::kStatusAtRest);
    EXPECT_EQ(status[2], orvsim::kStatusIdle);
    EXPECT_EQ(status[6], orvsim::kStatusAtRest);
    // Status takes one byte per motor from index 1. Index 7 lies past the sixth motor and has to
    // read 0.
    EXPECT_EQ(status[7], 0);
}

TEST(SimArmModelMaster, GroupMoveSendsOnlyTheMaskedMotors) {
    ArmModel arm(orvsim::Setup::arm(5));
    // Five header bytes and four for each of five motors make 25.
    Bytes p(25, 0);
    p[0] = 'P';
    p[1] = 1;
    p[2] = 0x0A;  // motors 1 and 3
    p[3] = 24;
    p[4] = 1;
    // Every motor gets a target and a speed, masked or not, so that motors 0 and 2 staying idle
    // proves the mask decides. The low byte reaches at most 0xE8 + 4 = 0xEC, so there is no carry
    // into the high byte 0x03.
    for (int i = 0; i < 5; ++i) {
        p[5 + 4 * i] = 0x03;  // target 1000 + i
        p[6 + 4 * i] = static_cast<std::uint8_t>(0xE8 + i);
        p[8 + 4 * i] = 40;  // speed 40
    }
    EXPECT_EQ(ask(arm, p).size(), 3U);
    EXPECT_EQ(arm.motors()[1].snapshot().target, 1001);
    EXPECT_EQ(arm.motors()[1].snapshot().status, orvsim::kStatusMoving);
    EXPECT_EQ(arm.motors()[1].positiveSpeedLimit, 40);
    EXPECT_EQ(arm.motors()[3].snapshot().target, 1003);
    EXPECT_EQ(arm.motors()[0].snapshot().status, orvsim::kStatusIdle);
    EXPECT_EQ(arm.motors()[2].snapshot().status, orvsim::kStatusIdle);
}

TEST(SimArmModelMaster, ByteOneFiveIsAMotorOnlyWhenAMotorHasSlaveIdFive) {
    // The same bytes mean two things. Setup::arm numbers slaves from 1, so an arm of four has no
    // slave 5 and the master takes the command for itself; in an arm of five it sets both speed
    // limits of the last motor. Both answers look alike, so the limits have to be checked as well.
    const Bytes speed = {'S', 5, 3, 0x2C, 0x2C, 0};
    ArmModel four(orvsim::Setup::arm(4));
    EXPECT_EQ(ask(four, speed)[1], 1);  // the master's own 'S' 5, acknowledged
    for (const auto& motor : four.motors()) {
        EXPECT_NE(motor.positiveSpeedLimit, 0x2C);
    }
    ArmModel five(orvsim::Setup::arm(5));
    EXPECT_EQ(ask(five, speed)[1], 1);
    EXPECT_EQ(five.motors()[4].positiveSpeedLimit, 0x2C);
    EXPECT_EQ(five.motors()[4].negativeSpeedLimit, 0x2C);
}

TEST(SimArmModelMotor, ReadsBackWrittenParametersInTheLayoutOfEachKind) {
    // In the 'O' command the 16-bit values are 0x0050 = 80 and 0x0046 = 70. The values differ from
    // one another so that a swapped field would show.
    const Bytes k = {'K', 2, 100, 90, 11, 12, 13, 0x01, 0x2C, 0x02, 0x58};
    const Bytes o = {'O', 2, 7, 3, 0, 0, 0x00, 0x50, 0x00, 0x46, 0, 33};
    for (MotorKind kind : {MotorKind::kNmp, MotorKind::kClassic}) {
        ArmModel arm(armOf(5, kind));
        EXPECT_EQ(ask(arm, k), (Bytes{'k', 1}));
        EXPECT_EQ(ask(arm, o), (Bytes{'o', 1}));
        const Bytes scp = ask(arm, {'V', 2, 1});
        ASSERT_EQ(scp.size(), 13U);
        // The nine parameter bytes written from index 2 of the command come back unchanged from
        // index 3 of the answer, for both kinds.
        EXPECT_EQ(Bytes(scp.begin() + 3, scp.begin() + 12), Bytes(k.begin() + 2, k.end()));
        const Bytes dyl = ask(arm, {'V', 2, 2});
        EXPECT_EQ(dyl[3], 7);
        if (kind == MotorKind::kNmp) {
            EXPECT_EQ(signed16(dyl, 5), 80);
            EXPECT_EQ(signed16(dyl, 7), 70);
            EXPECT_EQ(dyl[9], 33);
        } else {
            // The classic layout holds these values two bytes further on: 7, 9 and 11 in place of
            // 5, 7 and 9.
            EXPECT_EQ(signed16(dyl, 7), 80);
            EXPECT_EQ(signed16(dyl, 9), 70);
            EXPECT_EQ(dyl[11], 33);
        }
    }
}

TEST(SimArmModelMotor, PwmLimitsReadBackAs70OnlyWhereTheFirmwareDoesSo) {
    const Bytes k = {'K', 1, 100, 90, 11, 12, 13, 14, 15, 16, 17};
    orvsim::Setup classic = armOf(5, MotorKind::kClassic);
    classic.pwmLimitsReadBack70 = true;
    ArmModel arm(classic);
    ask(arm, k);
    const Bytes scp = ask(arm, {'V', 1, 1});
    // Just the first two parameters are replaced: 100 and 90 were written and 70 is read for both,
    // while the third still reads 11.
    EXPECT_EQ(scp[3], 70);
    EXPECT_EQ(scp[4], 70);
    EXPECT_EQ(scp[5], 11);
}

TEST(SimArmModelMotor, SettersChangeWhatTheReadsReport) {
    ArmModel arm(armOf(6, MotorKind::kNmp));
    ask(arm, {'S', 3, 2, 50, 50, 0});
    ask(arm, {'S', 3, 1, 21, 22, 23});
    ask(arm, {'S', 3, 5, 0x01, 0x00, 0});
    ask(arm, {'S', 3, 3, 25, 25, 0});
    ask(arm, {'S', 3, 4, 1, 0, 0});
    const Bytes scp = ask(arm, {'V', 3, 1});
    // The read has its own order, whatever the order of writing: the two values of 'S' subcommand
    // 2, then the three of subcommand 1, then the two bytes of subcommand 5.
    EXPECT_EQ(Bytes(scp.begin() + 3, scp.begin() + 10), (Bytes{50, 50, 21, 22, 23, 0x01, 0x00}));
    const Bytes dyl = ask(arm, {'V', 3, 2});
    EXPECT_EQ(dyl[3], 1);
    EXPECT_EQ(signed16(dyl, 5), 25);
    EXPECT_EQ(signed16(dyl, 7), 25);
}

TEST(SimArmModelMotor, AnUnknownSlaveOrControllerAnswersFailure) {
    ArmModel arm(orvsim::Setup::arm(5));
    // Slave 9 and controller 3 do not exist in this arm. Unlike an unknown command, which meets
    // silence, a known command for a missing ID is answered with 0 in its second byte.
    for (const Bytes& command :
         {Bytes{'D', 9}, Bytes{'C', 9, 24, 0, 0}, Bytes{'C', 0x80 + 9, 8, 0, 0}, Bytes{'V', 9, 1},
          Bytes{'E', 3}, Bytes{0xC5, 3}}) {
        const Bytes answer = ask(arm, command);
        ASSERT_GE(answer.size(), 2U);
        EXPECT_EQ(answer[1], 0) << int(command[0]);
    }
    // A slave that exists answers 1 even for selector 0x20, which is neither of the two parameter
    // blocks read in the tests above.
    EXPECT_EQ(ask(arm, {'V', 1, 0x20})[1], 1);
}

TEST(SimArmModelSensors, ReadingsAndAGripperThatFeelsAnObject) {
    orvsim::Setup setup = orvsim::Setup::arm(5);
    // Reading i holds i * 16, at most 15 * 16 = 240, so it fits in a byte and shows its own index.
    // It appears at answer[2 + i], which makes 18 bytes for 16 readings.
    for (int i = 0; i < orvsim::kSensorReadings; ++i) {
        setup.sensorControllers[0].readings[static_cast<std::size_t>(i)] =
            static_cast<std::uint8_t>(i * 16);
    }
    ArmModel arm(setup);
    for (std::uint8_t code : {std::uint8_t{'E'}, std::uint8_t{0xC5}}) {
        const Bytes answer = ask(arm, {code, 15});
        ASSERT_EQ(answer.size(), 18U);
        EXPECT_EQ(answer[1], 1);
        EXPECT_EQ(answer[2], 0);
        EXPECT_EQ(answer[17], 240);
    }

    orvsim::GripperFeel feel;
    // The object lies between the open position 0 and the target 10000 (0x2710) sent below, so the
    // gripper must meet it on the way. Motor index 4 is slave 5 on the wire.
    feel.motor = 4;
    feel.openPosition = 0;
    feel.contactPosition = 3000;
    feel.touchedReadings.fill(200);
    arm.setGripperFeel(0, feel);
    ask(arm, {'C', 5, 24, 0x27, 0x10});  // close towards 10000
    arm.advance(30.0);
    EXPECT_EQ(arm.motors()[4].encoder(), 3000);  // held by the object
    EXPECT_EQ(arm.motors()[4].wireVelocity(), 0);
    // Contact replaces the configured reading, 0 for index 0, with 200; once the gripper has
    // opened, the configured value is back.
    EXPECT_EQ(ask(arm, {'E', 15})[2], 200);
    ask(arm, {'C', 5, 24, 0x00, 0x00});  // open again
    arm.advance(30.0);
    EXPECT_EQ(arm.motors()[4].encoder(), 0);
    EXPECT_EQ(ask(arm, {'E', 15})[2], 0);
}

}  // namespace
