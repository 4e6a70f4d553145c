/*
 * Runs COrvBase against a scripted protocol: replies are queued on the wire, a method of the base
 * is called, and the recorded packets and the values the base now returns are compared. create()
 * itself sends one packet, the probe, so a reply meant for the probe is queued before create(),
 * and the record is cleared afterwards where packets are counted from zero. The fixture does this
 * for tests that start from a finished base, while the tests of create(), of indexes and of limits
 * build their own. Replies are used up in order; once none is left the wire answers 00 01, which
 * the base takes as success.
 */
#include <gtest/gtest.h>

#include <exception>
#include <functional>
#include <stdexcept>
#include <string>
#include <vector>

#include "jorvane/common/Exception.h"
#include "jorvane/robot/COrvBase.h"
#include "robot/RecordingProtocol.h"

namespace {

using jorvane_test::Bytes;
using jorvane_test::RecordingProtocol;

// Keeps count and slaveIds in step, which create() insists on; a test that wants them to disagree
// changes the group afterwards.
MotorGroup motorsWithIds(std::vector<std::uint8_t> ids) {
    MotorGroup g;
    // The size has to be read before the next line moves the vector away.
    g.count = static_cast<std::int16_t>(ids.size());
    g.slaveIds = std::move(ids);
    return g;
}

// IDs start at 1 while motor indexes start at 0: motors(5) gives IDs 1 to 5, so motor(4) has ID 5.
// Zero gives an empty group that still agrees with its count.
MotorGroup motors(int count) {
    std::vector<std::uint8_t> ids;
    for (int i = 0; i < count; ++i) {
        ids.push_back(static_cast<std::uint8_t>(i + 1));
    }
    return motorsWithIds(ids);
}

// Controller 15 with resolution 8 and 16 sensors, a valid group that other tests copy and then
// spoil in one field.
SensorControllerGroup oneSensorController() {
    SensorControllerGroup g;
    g.count = 1;
    g.descriptions = {{15, 8, 16}};
    return g;
}

GeneralDescription general() {
    GeneralDescription g;
    g.addr = 24;
    g.modelName = "Orvane5W";
    return g;
}

// A base with count motors, the probe answered (nmp set), the record cleared.
class RobotBase : public ::testing::Test {
protected:
    // Clearing the record drops the probe, so packets()[0] is the first packet of the test's own
    // call. A failed assertion here leaves only build(), not the test that called it.
    void build(int count) {
        ASSERT_TRUE(base.create(general(), motors(count), oneSensorController(),
                                EffectorDescription{}, wire));
        wire.clearRecord();
    }

    // The base keeps the wire's address, not a copy, so the wire is declared first and destroyed
    // last.
    RecordingProtocol wire;
    COrvBase base;
};

// The IDs 7, 9 and 11 differ from index + 1, so a mix-up of index and ID would show. No reply is
// queued: the default answer to the probe is what makes nmp() true.
TEST(RobotBaseCreate, BuildsMotorsAndControllersWithOneProbe) {
    RecordingProtocol wire;
    wire.firmwareVersion = 4;
    wire.firmwareRevision = 42;
    COrvBase base;
    EffectorDescription effector{1.0, 2.0, 3.0, 4.0};
    SensorControllerGroup sensors;
    sensors.count = 2;
    sensors.descriptions = {{15, 8, 16}, {16, 12, 4}};
    ASSERT_TRUE(base.create(general(), motorsWithIds({7, 9, 11}), sensors, effector, wire));

    ASSERT_EQ(wire.packets().size(), 1u);
    // The probe has the same three bytes as allMotors(false), and one is sent for the whole base,
    // not one a motor.
    EXPECT_EQ(wire.packets()[0], (Bytes{0x41, 0x00, 0x00}));
    ASSERT_EQ(base.motorCount(), 3);
    const std::vector<std::uint8_t> ids = {7, 9, 11};
    for (int i = 0; i < 3; ++i) {
        EXPECT_EQ(base.motor(i).slvID(), ids[static_cast<std::size_t>(i)]);
        // Addresses are compared, not values: a motor must point back to this very base and wire.
        EXPECT_EQ(&base.motor(i).base(), &base);
        EXPECT_EQ(&base.motor(i).protocol(), &wire);
        EXPECT_TRUE(base.motor(i).nmp());
    }
    ASSERT_EQ(base.sensorControllerCount(), 2);
    // The second controller is the one checked, since a loop that reused the first description
    // would pass on index 0. Its data() has 4 entries before anything is read.
    EXPECT_EQ(base.sensorController(1).ctrlID(), 16);
    EXPECT_EQ(base.sensorController(1).sens_res(), 12);
    EXPECT_EQ(base.sensorController(1).data().size(), 4u);
    EXPECT_EQ(&base.protocol(), &wire);
    EXPECT_EQ(base.general().modelName, "Orvane5W");
    EXPECT_DOUBLE_EQ(base.effector().segment3, 3.0);
    std::int16_t version = 0;
    std::int16_t revision = 0;
    // The base passes on what its protocol reports, here the two fields set at the top; the
    // recorder sends no packet for it.
    base.getMasterFirmware(version, revision);
    EXPECT_EQ(version, 4);
    EXPECT_EQ(revision, 42);
}

// What counts is whether an answer comes back, not what it says: even a zero success flag gives
// nmp motors. The two "not complete" exceptions mean the other kind, and create() still returns
// true.
TEST(RobotBaseCreate, ProbeDecidesTheMotorKind) {
    struct Case {
        const char* what;
        std::function<void(RecordingProtocol&)> script;
        bool nmp;
    };
    const std::vector<Case> cases = {
        {"answered",
         [](RecordingProtocol& w) {
             w.answerNext({0x00, 0x00});
         },
         true},
        {"answered with anything",
         [](RecordingProtocol& w) {
             w.answerNext({0xFF, 0x00});
         },
         true},
        {"read time-out", [](RecordingProtocol& w) { w.failNext(ReadNotCompleteException("p")); },
         false},
        {"write incomplete",
         [](RecordingProtocol& w) { w.failNext(WriteNotCompleteException("p")); }, false},
    };
    for (const Case& c : cases) {
        RecordingProtocol wire;
        // The script must be in place before create(), because the probe goes out inside it.
        c.script(wire);
        COrvBase base;
        EXPECT_TRUE(
            base.create(general(), motors(5), oneSensorController(), EffectorDescription{}, wire))
            << c.what;
        ASSERT_EQ(base.motorCount(), 5) << c.what;
        // One probe settles the kind of all five motors.
        for (int i = 0; i < 5; ++i) {
            EXPECT_EQ(base.motor(i).nmp(), c.nmp) << c.what << " motor " << i;
        }
        EXPECT_EQ(base.sensorControllerCount(), 1) << c.what;
        // The recorder stores a packet before it throws, so a failed probe is counted too; a
        // second one would mean that the base itself repeats it.
        EXPECT_EQ(wire.packets().size(), 1u) << c.what;
    }
}

// Only the two "not complete" exceptions tested above are read as an answer about the kind. A CRC
// or device error reaches the caller and leaves the base as if create() had not been called.
TEST(RobotBaseCreate, OtherProbeFailuresPropagateAndBuildNothing) {
    auto create = [](COrvBase& b, RecordingProtocol& w) {
        b.create(general(), motors(5), oneSensorController(), EffectorDescription{}, w);
    };
    {
        RecordingProtocol wire;
        wire.failNext(WrongCRCException());
        COrvBase base;
        EXPECT_THROW(create(base, wire), WrongCRCException);
        EXPECT_EQ(base.motorCount(), 0);
        EXPECT_EQ(base.sensorControllerCount(), 0);
        EXPECT_THROW(base.protocol(), std::logic_error);
    }
    {
        RecordingProtocol wire;
        wire.failNext(DeviceReadException("p", "gone"));
        COrvBase base;
        EXPECT_THROW(create(base, wire), DeviceReadException);
        EXPECT_EQ(base.motorCount(), 0);
    }
}

// Each group breaks one rule while the other argument stays valid, so the exception can only come
// from that rule.
TEST(RobotBaseCreate, InconsistentDescriptionsAreRefusedBeforeSending) {
    MotorGroup shortIds = motors(5);
    // The count stays 5 with four IDs left.
    shortIds.slaveIds.pop_back();
    MotorGroup negative;
    negative.count = -1;
    SensorControllerGroup countMismatch = oneSensorController();
    countMismatch.count = 2;
    SensorControllerGroup tooManySensors = oneSensorController();
    // One more than the 16 sensors a controller may have.
    tooManySensors.descriptions[0].sens_count = 17;
    SensorControllerGroup negativeSensors = oneSensorController();
    negativeSensors.descriptions[0].sens_count = -1;

    struct Case {
        const char* what;
        MotorGroup motors;
        SensorControllerGroup sensors;
    };
    const std::vector<Case> cases = {
        {"slave IDs short", shortIds, oneSensorController()},
        {"negative motor count", negative, oneSensorController()},
        {"controller count mismatch", motors(5), countMismatch},
        {"17 sensors", motors(5), tooManySensors},
        {"negative sensors", motors(5), negativeSensors},
    };
    for (const Case& c : cases) {
        RecordingProtocol wire;
        COrvBase base;
        EXPECT_THROW(base.create(general(), c.motors, c.sensors, EffectorDescription{}, wire),
                     std::invalid_argument)
            << c.what;
        // An empty record shows that the descriptions are checked before the probe is sent.
        EXPECT_TRUE(wire.packets().empty()) << c.what;
        EXPECT_EQ(base.motorCount(), 0) << c.what;
    }
}

// Zero is a valid count, unlike -1, and the probe is sent even with no motor to apply it to.
TEST(RobotBaseCreate, ZeroSensorControllersAndZeroMotors) {
    RecordingProtocol wire;
    COrvBase base;
    EXPECT_TRUE(
        base.create(general(), motors(0), SensorControllerGroup{}, EffectorDescription{}, wire));
    EXPECT_EQ(base.motorCount(), 0);
    EXPECT_EQ(base.sensorControllerCount(), 0);
    EXPECT_EQ(wire.packets().size(), 1u);
}

// Before create() there is no protocol to send through, hence logic_error, and no motor at any
// index, hence out_of_range. The latter derives from logic_error, so the checks for logic_error
// would accept it as well.
TEST(RobotBaseAccess, BadIndexesAndUseBeforeCreate) {
    COrvBase empty;
    EXPECT_THROW(empty.protocol(), std::logic_error);
    EXPECT_THROW(empty.readAllStatus(), std::logic_error);
    EXPECT_THROW(empty.echo(), std::logic_error);
    EXPECT_THROW(empty.motor(0), std::out_of_range);

    RecordingProtocol wire;
    COrvBase base;
    base.create(general(), motors(5), oneSensorController(), EffectorDescription{}, wire);
    // Five motors have the indexes 0 to 4, tried here just outside both ends and at the last valid
    // one.
    EXPECT_THROW(base.motor(-1), std::out_of_range);
    EXPECT_THROW(base.motor(5), std::out_of_range);
    EXPECT_NO_THROW(base.motor(4));
    EXPECT_THROW(base.sensorController(1), std::out_of_range);
    EXPECT_THROW(base.sensorController(-1), std::out_of_range);
}

TEST_F(RobotBase, AllPositionsAreSigned16BitPairs) {
    build(6);
    // Byte 0 is skipped, then each motor has two bytes, high byte first: FF 38 is 65336, less
    // 65536 gives -200. 7F FF and 80 00 are the two ends of the range, and 01 00 must give 256,
    // not 1.
    wire.answerNext({0x00, 0xFF, 0x38, 0x7F, 0xFF, 0x80, 0x00, 0x00, 0x01, 0x01, 0x00, 0xFF, 0xFF});
    base.readAllPositions();
    EXPECT_EQ(wire.packets().at(0), (Bytes{0x4E, 0x03, 0x00}));
    const std::vector<std::int16_t> expected = {-200, 32767, -32768, 1, 256, -1};
    for (int i = 0; i < 6; ++i) {
        EXPECT_EQ(base.motor(i).pvp().position, expected[static_cast<std::size_t>(i)]) << i;
    }
}

TEST_F(RobotBase, AllStatusUsesOneByteAMotor) {
    build(6);
    // The statuses start at byte 1 and are unsigned, so 255 must not turn into -1. The six 7s fill
    // the places of motors this base doesn't have and must be ignored.
    wire.answerNext({0x00, 40, 88, 152, 0, 255, 1, 7, 7, 7, 7, 7, 7});
    base.readAllStatus();
    EXPECT_EQ(wire.packets().at(0), (Bytes{0x4E, 0x01, 0x00}));
    const std::vector<std::int32_t> expected = {40, 88, 152, 0, 255, 1};
    for (int i = 0; i < 6; ++i) {
        EXPECT_EQ(base.motor(i).pvp().status, expected[static_cast<std::size_t>(i)]) << i;
    }
}

// After byte 0 the answer has 12 bytes: 12 statuses of one byte or 6 positions of two. The group
// move needs at least five motors. Each limit is tried on both sides.
TEST(RobotBaseLimits, AllMotorReadsAndGroupMoveRefuseWhatTheyCannotHold) {
    struct Case {
        int motors;
        std::function<void(COrvBase&)> command;
        bool accepted;
    };
    const auto status = [](COrvBase& b) { b.readAllStatus(); };
    const auto positions = [](COrvBase& b) { b.readAllPositions(); };
    const auto group = [](COrvBase& b) { b.sendGroupMove(); };
    const std::vector<Case> cases = {
        {12, status, true}, {13, status, false}, {6, positions, true}, {7, positions, false},
        {5, group, true},   {4, group, false},   {0, group, false},
    };
    for (const Case& c : cases) {
        RecordingProtocol wire;
        COrvBase base;
        // create() takes 13 motors or none without complaint; the limits belong to the single
        // commands.
        base.create(general(), motors(c.motors), SensorControllerGroup{}, EffectorDescription{},
                    wire);
        wire.clearRecord();
        if (c.accepted) {
            EXPECT_NO_THROW(c.command(base)) << c.motors;
            EXPECT_EQ(wire.packets().size(), 1u) << c.motors;
        } else {
            EXPECT_THROW(c.command(base), std::out_of_range) << c.motors;
            // A refused command must send nothing, not a shortened packet.
            EXPECT_TRUE(wire.packets().empty()) << c.motors;
        }
    }
}

TEST(RobotBaseGroupMove, MaskTargetsAndTheKindsSpeedLimit) {
    for (bool nmp : {true, false}) {
        RecordingProtocol wire;
        // A failed probe is how this test gets motors of the other kind.
        if (!nmp) {
            wire.failNext(ReadNotCompleteException("p"));
        }
        COrvBase base;
        base.create(general(), motors(6), SensorControllerGroup{}, EffectorDescription{}, wire);
        wire.clearRecord();
        // The two speed fields hold different values, 100 + i and -300 - i, so taking the wrong
        // one shows in the packet. Clearing the target takes the motor out of the mask but leaves
        // its value, which is still sent.
        for (int i = 0; i < 6; ++i) {
            CMotBase& m = base.motor(i);
            MotorDyl dyl;
            dyl.maxpspeed = static_cast<std::int16_t>(100 + i);
            dyl.maxpspeed_nmp = static_cast<std::int16_t>(-300 - i);
            m.setDyl(dyl);
            m.setTarget(1000 * i - 2000);
            m.clearTarget();
        }
        // These targets equal the ones set in the loop, so only the mask changes, not the
        // positions.
        base.motor(1).setTarget(-1000);
        base.motor(3).setTarget(1000);
        base.motor(5).setTarget(3000);  // a sixth motor never takes part

        base.sendGroupMove();
        ASSERT_EQ(wire.packets().size(), 1u);
        // The third byte is the mask, one bit a motor: motors 1 and 3 give 2 + 8 = 0x0A. Motor 5
        // would have added 32.
        Bytes expected = {0x50, 0x01, 0x0A, 0x18, 0x01};
        for (int i = 0; i < 5; ++i) {
            // The cast keeps the two's complement bits, so a negative number can be split into a
            // high and a low byte.
            const auto position = static_cast<std::uint16_t>(1000 * i - 2000);
            const auto speed = static_cast<std::uint16_t>(nmp ? -300 - i : 100 + i);
            expected.push_back(static_cast<std::uint8_t>(position >> 8));
            expected.push_back(static_cast<std::uint8_t>(position & 0xFF));
            expected.push_back(static_cast<std::uint8_t>(speed >> 8));
            expected.push_back(static_cast<std::uint8_t>(speed & 0xFF));
        }
        EXPECT_EQ(wire.packets()[0], expected) << "nmp " << nmp;
        // Spot checks against hand-computed bytes: motor 0 at -2000 (F8 30).
        EXPECT_EQ(wire.packets()[0][5], 0xF8);
        EXPECT_EQ(wire.packets()[0][6], 0x30);
        // Byte 8 is the low byte of motor 0's speed: -300 is FE D4 and 100 is 00 64.
        EXPECT_EQ(wire.packets()[0][8], nmp ? 0xD4 : 0x64);
    }
}

TEST_F(RobotBase, MasterCommandsGoOutByteExact) {
    build(5);
    struct Case {
        const char* what;
        std::function<void(COrvBase&)> command;
        std::vector<Bytes> expected;
    };
    // setUOutputs() sends two packets, first output first: 34 or 24 turns the first on or off, 35
    // or 25 the second. In S5 the -2 goes out high byte first as FF FE.
    const std::vector<Case> cases = {
        {"all on", [](COrvBase& b) { b.allMotors(true); }, {{0x41, 0x01, 0x01}}},
        {"all off", [](COrvBase& b) { b.allMotors(false); }, {{0x41, 0x00, 0x00}}},
        {"U flags", [](COrvBase& b) { b.readUFlags(); }, {{0x55, 0x00, 0x00}}},
        {"U outputs on off",
         [](COrvBase& b) { b.setUOutputs(true, false); },
         {{0x55, 0x00, 0x34}, {0x55, 0x00, 0x25}}},
        {"U outputs off on",
         [](COrvBase& b) { b.setUOutputs(false, true); },
         {{0x55, 0x00, 0x24}, {0x55, 0x00, 0x35}}},
        {"C7", [](COrvBase& b) { b.sendCommandC7(0xAB, true); }, {{0xC7, 0xAB, 0x01}}},
        {"C7 off", [](COrvBase& b) { b.sendCommandC7(2, false); }, {{0xC7, 0x02, 0x00}}},
        {"CC", [](COrvBase& b) { b.sendCommandCC(true); }, {{0xCC, 0x01, 0x01}}},
        {"S5", [](COrvBase& b) { b.sendCommandS5(-2); }, {{0x53, 0x05, 0xFF, 0xFE, 0x00, 0x00}}},
        {"echo", [](COrvBase& b) { b.echo(); }, {{0x5A}}},
        {"master firmware", [](COrvBase& b) { b.readMasterFirmware(); }, {{0x42}}},
        {"identification", [](COrvBase& b) { b.readIdentification(); }, {{0x59}}},
        {"command table", [](COrvBase& b) { b.readCommandTable(); }, {{0x58}}},
    };
    // A responder saves counting replies, as some cases send two packets. The echo needs its own
    // answer because echo() throws on anything but 7A.
    wire.setResponder([](const Bytes& p) -> RecordingProtocol::Reply {
        return {{p[0] == 0x5A ? std::uint8_t{0x7A} : std::uint8_t{0x00}, 0x01}, nullptr};
    });
    for (const Case& c : cases) {
        wire.clearRecord();
        c.command(base);
        // Comparing the whole record also catches an extra packet.
        EXPECT_EQ(wire.packets(), c.expected) << c.what;
    }
    // The last case to set the outputs asked for off and on, and the commands after it must leave
    // that alone.
    EXPECT_FALSE(base.uOut1());
    EXPECT_TRUE(base.uOut2());
}

TEST_F(RobotBase, EchoWantsALowercaseZ) {
    build(5);
    wire.answerNext({0x7A});
    base.echo();
    EXPECT_EQ(base.echoAnswer(), 0x7A);
    // This is the command's own code sent back unchanged, which echo() refuses.
    wire.answerNext({0x5A});
    try {
        base.echo();
        FAIL() << "no exception";
    } catch (const ParameterReadingException& e) {
        EXPECT_STREQ(e.what(), "Reading 'ECH' parameters failed");
    }
    // The answer is stored before it is checked, so it can still be read after the exception.
    EXPECT_EQ(base.echoAnswer(), 0x5A);
}

TEST_F(RobotBase, AnswersOfTheMasterReads) {
    build(5);
    // Version and revision are bytes 1 and 2; byte 0 is the command letter 'B' (0x42) in lower
    // case.
    wire.answerNext({'b', 4, 42});
    base.readMasterFirmware();
    EXPECT_EQ(base.masterFirmwareVersion(), 4);
    EXPECT_EQ(base.masterFirmwareRevision(), 42);

    struct UCase {
        std::uint8_t byte2;
        bool flag1;
        bool flag2;
    };
    // The flags are inverted: a set bit 0x04 makes flag 1 false and a set bit 0x20 makes flag 2
    // false, so 0x00 gives true for both.
    for (const UCase& c : std::vector<UCase>{
             {0x00, true, true}, {0x04, false, true}, {0x20, true, false}, {0xFF, false, false}}) {
        wire.answerNext({0x00, 0x00, c.byte2});
        base.readUFlags();
        EXPECT_EQ(base.uFlag1(), c.flag1) << int(c.byte2);
        EXPECT_EQ(base.uFlag2(), c.flag2) << int(c.byte2);
    }
}

TEST_F(RobotBase, IdentificationKeepsAtMost81Characters) {
    build(5);
    // Of the 83 characters after byte 0 the last two must be dropped.
    Bytes answer(84, 'x');
    answer[0] = 'y';
    wire.answerNext(answer);
    base.readIdentification();
    EXPECT_EQ(base.identification(), std::string(81, 'x'));

    // A shorter text ends at its first zero byte, so the padding must not end up in the string.
    // Byte 0 is zero here and 'y' above, and both are accepted.
    Bytes shortText(84, 0);
    const std::string text = "Orvane master 4.42";
    std::copy(text.begin(), text.end(), shortText.begin() + 1);
    wire.answerNext(shortText);
    base.readIdentification();
    EXPECT_EQ(base.identification(), text);
}

TEST_F(RobotBase, CommandTableKeepsEveryByteAfterTheEcho) {
    build(5);
    // One byte of echo and 138 of text, none of which is cut off, unlike the identification.
    Bytes answer(139, 'c');
    answer[0] = 'x';
    wire.answerNext(answer);
    base.readCommandTable();
    EXPECT_EQ(base.commandTable(), std::string(138, 'c'));
}

// Each motor gets its 44 packet and then its 43 packet before the next motor's turn: motor 2, with
// ID 3, has packets 4 and 5.
TEST_F(RobotBase, UnblockAllFreezesEveryMotorInOrder) {
    build(5);
    base.unblockAll();
    ASSERT_EQ(wire.packets().size(), 10u);
    for (std::uint8_t i = 0; i < 5; ++i) {
        EXPECT_EQ(wire.packets()[2 * i], (Bytes{0x44, static_cast<std::uint8_t>(i + 1)}));
        EXPECT_EQ(wire.packets()[2 * i + 1],
                  (Bytes{0x43, static_cast<std::uint8_t>(i + 1), 0x08, 0x00, 0x00}));
    }
}

}  // namespace
