/*
 * Checks the byte-level dialogue between CMotBase and a slave without hardware: a
 * RecordingProtocol keeps the packets that were sent and hands back scripted answers. A wire test
 * queues an answer or installs a responder, issues a command, then compares the recorded packet
 * with the expected bytes and looks at the record the motor stored. The answer has to be in place
 * before the command, because the exchange happens inside the call. setNmp selects one of two
 * field sets, nmp or classic, and so decides how the same bytes are laid out and which fields a
 * read touches. The range tests at the end work on a motor without a wire, since that arithmetic
 * needs no init.
 */
#include <gtest/gtest.h>

#include <array>
#include <cmath>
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

// Appears as the second byte of the expected packets. A command for the actual position adds 128
// to it, so 3 goes out as 0x83.
constexpr std::uint8_t kSlave = 3;

class MotorCommands : public ::testing::Test {
protected:
    // Commands throw std::logic_error until init has run, so the fixture does it before each test
    // body.
    void SetUp() override { motor.init(base, kSlave, wire); }

    // Members are destroyed in reverse order, so motor goes first and the base and wire handed to
    // init outlive it. Keep motor declared last.
    COrvBase base;
    RecordingProtocol wire;
    CMotBase motor;
};

// Fills the nmp fields alone. The gains differ from one another and the 16-bit limits have unequal
// bytes, so a swapped field or byte order shows up in the packet.
MotorScp nmpScp() {
    MotorScp s;
    s.maxppwm_nmp = 100;
    s.maxnpwm_nmp = 90;
    s.kspeed_nmp = 5;
    s.kpos_nmp = 6;
    s.kI_nmp = 7;
    s.crash_limit_nmp = 0x1234;
    s.crash_limit_lin_nmp = 0x0456;
    return s;
}

// Classic counterpart of nmpScp. The seven gains run from 1 to 7, so each byte of the packet after
// the two PWM limits identifies its field.
MotorScp classicScp() {
    MotorScp s;
    s.maxppwm = 100;
    s.maxnpwm = 100;
    s.kP = 1;
    s.kI = 2;
    s.kD = 3;
    s.kARW = 4;
    s.kP_speed = 5;
    s.kI_speed = 6;
    s.kD_speed = 7;
    return s;
}

// The packet is 0x43, the address, the low byte of mcf, then the position with its high byte
// first. For example 31000 is 0x7918 and goes out as 0x79, 0x18, and an mcf of 0x118 goes out as
// 0x18. Slave 200 with the actual-position offset gives 328, which wraps to 72, or 0x48.
TEST_F(MotorCommands, PositionCommandsGoOutByteExact) {
    struct Case {
        std::uint8_t slave;
        bool actual;
        std::int32_t mcf;
        std::int16_t position;
        Bytes expected;
    };
    const std::vector<Case> cases = {
        {3, true, MCF_OFF, -1, {0x43, 0x83, 0x00, 0xFF, 0xFF}},
        {3, false, MCF_ON, 31000, {0x43, 0x03, 0x18, 0x79, 0x18}},
        // The actual-position address wraps modulo 256.
        {200, true, MCF_FREEZE, -32768, {0x43, 0x48, 0x08, 0x80, 0x00}},
        {7, false, 0x118, 0x0102, {0x43, 0x07, 0x18, 0x01, 0x02}},
    };
    for (const Case& c : cases) {
        // A new motor starts with both positions at 0, which lets the checks below show that a
        // send updates its own record and leaves the other one alone.
        RecordingProtocol w;
        CMotBase m;
        m.init(base, c.slave, w);
        const MotorPositionCommand cmd{c.mcf, c.position};
        if (c.actual) {
            m.sendAPS(cmd);
            EXPECT_EQ(m.aps().position, c.position);
            EXPECT_EQ(m.tps().position, 0);
        } else {
            m.sendTPS(cmd);
            EXPECT_EQ(m.tps().position, c.position);
            EXPECT_EQ(m.aps().position, 0);
        }
        // An ASSERT, because the next line indexes the first packet and must not run on an empty
        // list.
        ASSERT_EQ(w.packets().size(), 1u);
        EXPECT_EQ(w.packets()[0], c.expected) << "slave " << int(c.slave);
    }
}

// sendTPS and sendAPS store the command after the slave has accepted it, so a refusal leaves the
// last accepted values, 10 and 20. moveToEncoder behaves differently: it keeps the new target even
// when the slave refuses it.
TEST_F(MotorCommands, RefusedPositionCommandKeepsTheRecord) {
    motor.sendTPS({MCF_ON, 10});
    motor.sendAPS({MCF_ON, 20});
    // The second byte of an answer is the acceptance flag, and 0 means refused. The queued answer
    // serves one exchange; the two sends above had none queued and were accepted.
    wire.answerNext({0x00, 0x00, 0x00});
    try {
        motor.sendTPS({MCF_ON, 99});
        FAIL() << "no exception";
    } catch (const ParameterWritingException& e) {
        EXPECT_STREQ(e.what(), "Writing 'TPS' parameters failed");
    }
    wire.answerNext({0x00, 0x00, 0x00});
    EXPECT_THROW(motor.sendAPS({MCF_ON, 99}), ParameterWritingException);
    EXPECT_EQ(motor.tps().position, 10);
    EXPECT_EQ(motor.aps().position, 20);
}

TEST_F(MotorCommands, StateReadDecodesSignedPositionAndVelocity) {
    // Byte 2 is the status, 0x98 = 152. The next two pairs are signed and high byte first: 0xFF38
    // is -200 and 0xFFF6 is -10. The last byte is the PWM, read as unsigned, so 0xC8 is 200 and
    // not -56.
    wire.answerNext({0x00, 0x01, 0x98, 0xFF, 0x38, 0xFF, 0xF6, 0xC8});
    motor.recvPVP();
    EXPECT_EQ(wire.packets().at(0), (Bytes{0x44, kSlave}));
    EXPECT_EQ(motor.pvp().status, 152);
    EXPECT_EQ(motor.pvp().position, -200);
    EXPECT_EQ(motor.pvp().velocity, -10);
    EXPECT_EQ(motor.pvp().pwm, 200);
}

// A read has to test the acceptance flag before it decodes anything. The refused answer carries
// nonzero data after the flag, so a decode that ran too early would overwrite the values checked
// by unchanged.
TEST_F(MotorCommands, RefusedReadsThrowAndLeaveTheRecord) {
    struct Case {
        const char* name;
        std::function<void(CMotBase&)> read;
        std::function<bool(const CMotBase&)> unchanged;
    };
    const std::vector<Case> cases = {
        {"PVP", [](CMotBase& m) { m.recvPVP(); },
         [](const CMotBase& m) { return m.pvp().position == -5 && m.pvp().status == 88; }},
        {"SCP", [](CMotBase& m) { m.recvSCP(); },
         [](const CMotBase& m) { return m.scp().maxppwm == 100 && m.scp().kI == 2; }},
        {"DYL", [](CMotBase& m) { m.recvDYL(); },
         [](const CMotBase& m) { return m.dyl().maxcurr == 33 && m.dyl().minpos == -5; }},
        {"SFW", [](CMotBase& m) { m.recvSFW(); },
         [](const CMotBase& m) { return m.sfw().bytes[0] == 0; }},
    };
    MotorDyl dyl;
    dyl.maxcurr = 33;
    dyl.minpos = -5;
    // The known values are put back for every case, so damage done by one read cannot hide or
    // cause a failure in the next. The firmware bytes have no such setup and are expected to be
    // still 0.
    for (const Case& c : cases) {
        motor.setScp(classicScp());
        motor.setDyl(dyl);
        motor.setPosition(-5);
        motor.setStatus(88);
        wire.answerNext(
            {0x00, 0x00, 0x11, 0x22, 0x33, 0x44, 0x55, 0x66, 0x77, 0x88, 0x99, 0xAA, 0xBB});
        try {
            c.read(motor);
            // Unlike FAIL, this does not leave the function, so the remaining reads are still
            // tried.
            ADD_FAILURE() << c.name << ": no exception";
        } catch (const ParameterReadingException& e) {
            EXPECT_EQ(std::string(e.what()),
                      std::string("Reading '") + c.name + "' parameters failed");
        }
        EXPECT_TRUE(c.unchanged(motor)) << c.name;
    }
}

// One answer is decoded twice, once for each motor kind. Both take single bytes from index 3 on,
// but from index 8 the nmp kind reads two 16-bit limits where the classic kind reads four more
// single bytes. So 0xFF, 0xFE becomes 65534 for nmp, and kARW 255 with kP_speed 254 for classic.
TEST_F(MotorCommands, ScpReadFillsOnlyTheMotorKindsFields) {
    const Bytes answer = {0x00, 0x01, 0x00, 11, 12, 13, 14, 15, 0xFF, 0xFE, 0x01, 0x02, 0x00};
    // Fields of both kinds start with nonzero values, so a read that clears the other kind's
    // fields is noticed as well as one that fills them.
    MotorScp before = classicScp();
    before.maxppwm_nmp = 1;
    before.crash_limit_nmp = 9;

    motor.setNmp(true);
    motor.setScp(before);
    wire.answerNext(answer);
    motor.recvSCP();
    // The third byte of a 0x56 request selects the record: 0x01 here, 0x02 for DYL and 0x20 for
    // the firmware bytes.
    EXPECT_EQ(wire.packets().back(), (Bytes{0x56, kSlave, 0x01}));
    EXPECT_EQ(motor.scp().maxppwm_nmp, 11);
    EXPECT_EQ(motor.scp().maxnpwm_nmp, 12);
    EXPECT_EQ(motor.scp().kspeed_nmp, 13);
    EXPECT_EQ(motor.scp().kpos_nmp, 14);
    EXPECT_EQ(motor.scp().kI_nmp, 15);
    EXPECT_EQ(motor.scp().crash_limit_nmp, 65534);  // unsigned on the wire
    EXPECT_EQ(motor.scp().crash_limit_lin_nmp, 0x0102);
    EXPECT_EQ(motor.scp().maxppwm, 100);
    EXPECT_EQ(motor.scp().kD_speed, 7);

    motor.setNmp(false);
    // The record must be restored here. Otherwise the nmp fields would still hold 11 and 65534
    // from the first read, and the last two checks would fail.
    motor.setScp(before);
    wire.answerNext(answer);
    motor.recvSCP();
    EXPECT_EQ(motor.scp().maxppwm, 11);
    EXPECT_EQ(motor.scp().maxnpwm, 12);
    EXPECT_EQ(motor.scp().kP, 13);
    EXPECT_EQ(motor.scp().kI, 14);
    EXPECT_EQ(motor.scp().kD, 15);
    EXPECT_EQ(motor.scp().kARW, 0xFF);
    EXPECT_EQ(motor.scp().kP_speed, 0xFE);
    EXPECT_EQ(motor.scp().kI_speed, 0x01);
    EXPECT_EQ(motor.scp().kD_speed, 0x02);
    EXPECT_EQ(motor.scp().maxppwm_nmp, 1);
    EXPECT_EQ(motor.scp().crash_limit_nmp, 9);
}

// The two kinds take the speeds from different places. The nmp kind reads 300 from bytes 5 and 6,
// -300 from bytes 7 and 8, and its current from byte 9. The classic kind reads -300 from bytes 7
// and 8, 400 from bytes 9 and 10, and its current, 60, from byte 11.
TEST_F(MotorCommands, DylReadFillsOnlyTheMotorKindsFields) {
    const Bytes answer = {0x00, 0x01, 0x00, 21, 0x00, 0x01, 0x2C, 0xFE, 0xD4, 0x01, 0x90, 60, 0};
    MotorDyl before;
    before.maxdecel = 4;
    before.minpos = -7;
    before.maxcurr = 3;
    before.maxpspeed_nmp = 8;

    motor.setNmp(true);
    motor.setDyl(before);
    wire.answerNext(answer);
    motor.recvDYL();
    EXPECT_EQ(wire.packets().back(), (Bytes{0x56, kSlave, 0x02}));
    EXPECT_EQ(motor.dyl().maxaccel_nmp, 21);
    EXPECT_EQ(motor.dyl().maxpspeed_nmp, 300);
    EXPECT_EQ(motor.dyl().maxnspeed_nmp, -300);
    EXPECT_EQ(motor.dyl().maxcurr_nmp, 1);
    EXPECT_EQ(motor.dyl().maxdecel, 4);
    EXPECT_EQ(motor.dyl().minpos, -7);
    EXPECT_EQ(motor.dyl().maxcurr, 3);

    motor.setNmp(false);
    motor.setDyl(before);
    wire.answerNext(answer);
    motor.recvDYL();
    EXPECT_EQ(motor.dyl().maxaccel, 21);
    EXPECT_EQ(motor.dyl().maxpspeed, -300);
    EXPECT_EQ(motor.dyl().maxnspeed, 400);
    EXPECT_EQ(motor.dyl().maxcurr, 60);
    // The classic read overwrites these two with 0, replacing the 4 and -7 set beforehand. minpos
    // does not take the 300 held in bytes 5 and 6.
    EXPECT_EQ(motor.dyl().maxdecel, 0);
    EXPECT_EQ(motor.dyl().minpos, 0);
    EXPECT_EQ(motor.dyl().maxpspeed_nmp, 8);
}

// The five bytes start at index 3, after the flag and one more byte. The sixth, 0xA6, is there to
// show that extra data is dropped.
TEST_F(MotorCommands, FirmwareReadKeepsFiveBytesInOrder) {
    wire.answerNext({0x00, 0x01, 0x00, 0xA1, 0xA2, 0xA3, 0xA4, 0xA5, 0xA6});
    motor.recvSFW();
    EXPECT_EQ(wire.packets().at(0), (Bytes{0x56, kSlave, 0x20}));
    EXPECT_EQ(motor.sfw().bytes, (std::array<std::uint8_t, 5>{0xA1, 0xA2, 0xA3, 0xA4, 0xA5}));
}

// sendSCP writes with 0x4B, reads the record back with 0x56 and compares part of it. Each read
// back here differs from what was sent in places that must not count as a mismatch. For the
// classic PWM limits this shows that 70 passes after 100 was sent, not that any other value would.
TEST_F(MotorCommands, ScpWriteLayoutsAndWhatTheVerifyIgnores) {
    struct Case {
        const char* what;
        bool nmp;
        MotorScp scp;
        Bytes expectedWrite;
        Bytes readBack;  // differs from scp only where the verify does not look
    };
    const std::vector<Case> cases = {
        {"nmp: crash limits not compared",
         true,
         nmpScp(),
         {0x4B, kSlave, 100, 90, 5, 6, 7, 0x12, 0x34, 0x04, 0x56},
         {0x00, 0x01, 0x00, 100, 90, 5, 6, 7, 0x00, 0x00, 0x99, 0x99}},
        {"classic: PWM read back as 70, kARW and kI/kD_speed not compared",
         false,
         classicScp(),
         {0x4B, kSlave, 100, 100, 1, 2, 3, 4, 5, 6, 7},
         {0x00, 0x01, 0x00, 70, 70, 1, 2, 3, 40, 5, 60, 70}},
    };
    for (const Case& c : cases) {
        RecordingProtocol w;
        CMotBase m;
        m.init(base, kSlave, w);
        m.setNmp(c.nmp);
        // Answers by request code rather than by order: a read gets the case's bytes and anything
        // else is accepted. c is captured by reference, which holds because w and its responder
        // end with the loop pass.
        w.setResponder([&](const Bytes& p) -> RecordingProtocol::Reply {
            if (p[0] == 0x56) {
                return {c.readBack, nullptr};
            }
            return RecordingProtocol::accepted();
        });
        m.sendSCP(c.scp);
        // Exactly two packets, one write and one read, prove that the first comparison succeeded.
        // A mismatch would have added another pair.
        ASSERT_EQ(w.packets().size(), 2u) << c.what;
        EXPECT_EQ(w.packets()[0], c.expectedWrite) << c.what;
        EXPECT_EQ(w.packets()[1], (Bytes{0x56, kSlave, 0x01})) << c.what;
        // The motor holds what was sent, not what was read back.
        EXPECT_EQ(m.scp().maxppwm, c.scp.maxppwm) << c.what;
        // The read back carried 40 for the classic kARW and 0 for the nmp crash limit. Finding 4
        // and 0x1234 here shows that the sent values win after a successful verify.
        EXPECT_EQ(m.scp().kARW, c.scp.kARW) << c.what;
        EXPECT_EQ(m.scp().crash_limit_nmp, c.scp.crash_limit_nmp) << c.what;
    }
}

// A mismatch repeats the whole write and read pair, three tries in all, before
// WrongParameterException is thrown.
TEST_F(MotorCommands, ScpWriteRetriesThenGivesUpKeepingTheLastReadBack) {
    motor.setNmp(false);
    // Equal to classicScp except for kP, 9 instead of 1, so that field alone causes the mismatch.
    // The responder repeats this answer, hence no retry can succeed.
    const Bytes wrongKP = {0x00, 0x01, 0x00, 100, 100, 9, 2, 3, 4, 5, 6, 7};
    wire.setResponder([&](const Bytes& p) -> RecordingProtocol::Reply {
        if (p[0] == 0x56) {
            return {wrongKP, nullptr};
        }
        return RecordingProtocol::accepted();
    });
    try {
        motor.sendSCP(classicScp());
        FAIL() << "no exception";
    } catch (const WrongParameterException& e) {
        EXPECT_STREQ(e.what(), "Wrong parameters 'SCP' set");
    }
    std::vector<std::uint8_t> codes;
    for (const Bytes& p : wire.packets()) {
        codes.push_back(p[0]);
    }
    // Comparing the sequence and not just the totals proves that each read follows its own write.
    EXPECT_EQ(codes, (std::vector<std::uint8_t>{0x4B, 0x56, 0x4B, 0x56, 0x4B, 0x56}));
    // After giving up, the record holds what the slave last reported, not the 1 that was
    // requested. Callers that catch the exception see the reported value.
    EXPECT_EQ(motor.scp().kP, 9);
}

TEST_F(MotorCommands, ScpWriteSucceedsOnALaterTry) {
    motor.setNmp(true);
    // Answers are used up in the order they were queued, one per exchange, so this list has to
    // follow the write and read rhythm of sendSCP. An empty answer to the write is enough for the
    // verify to go ahead. The read backs end after kI_nmp, and the missing crash limits do not
    // make the verify fail.
    wire.answerNext({});                                    // K
    wire.answerNext({0x00, 0x01, 0x00, 100, 90, 5, 6, 8});  // V: kI_nmp wrong
    wire.answerNext({});                                    // K
    wire.answerNext({0x00, 0x01, 0x00, 100, 90, 5, 6, 7});  // V: matches
    motor.sendSCP(nmpScp());
    EXPECT_EQ(wire.packets().size(), 4u);
    EXPECT_EQ(motor.scp().kI_nmp, 7);
}

// Retries cover mismatching values, not failed exchanges. The write takes the empty answer, the
// read meets the exception, and no third packet follows.
TEST_F(MotorCommands, ScpReadFailureDuringVerifyPropagatesAtOnce) {
    wire.answerNext({});
    wire.failNext(ReadNotCompleteException("ttyX"));
    EXPECT_THROW(motor.sendSCP(classicScp()), ReadNotCompleteException);
    EXPECT_EQ(wire.packets().size(), 2u);
}

// The write and read layouts of DYL differ, so one cannot be used to decode the other. A write has
// the speeds at bytes 6 to 9 for both kinds, while a read has them at 5 to 8 for nmp and at 7 to
// 10 for classic. In the classic case the deceleration also comes back as 0 after 11 was sent, and
// that passes too.
TEST_F(MotorCommands, DylWriteLayoutsAndWhatTheVerifyIgnores) {
    MotorDyl nmpDyl;
    nmpDyl.maxaccel_nmp = 10;
    nmpDyl.maxpspeed_nmp = 300;
    nmpDyl.maxnspeed_nmp = -300;
    nmpDyl.maxcurr_nmp = 50;
    nmpDyl.maxaccel = 99;  // the other kind's fields do not go out
    MotorDyl classicDyl;
    classicDyl.maxaccel = 10;
    classicDyl.maxdecel = 11;
    classicDyl.minpos = 1234;  // never sent
    classicDyl.maxpspeed = 300;
    classicDyl.maxnspeed = 400;
    classicDyl.maxcurr = 60;

    struct Case {
        const char* what;
        bool nmp;
        MotorDyl dyl;
        Bytes expectedWrite;
        Bytes readBack;
    };
    const std::vector<Case> cases = {
        {"nmp: current not compared",
         true,
         nmpDyl,
         {0x4F, kSlave, 10, 0x00, 0x00, 0x00, 0x01, 0x2C, 0xFE, 0xD4, 0x00, 50},
         {0x00, 0x01, 0x00, 10, 0x00, 0x01, 0x2C, 0xFE, 0xD4, 77}},
        {"classic: acceleration not compared",
         false,
         classicDyl,
         {0x4F, kSlave, 10, 11, 0x00, 0x00, 0x01, 0x2C, 0x01, 0x90, 0x00, 60},
         {0x00, 0x01, 0x00, 55, 0x00, 0x00, 0x00, 0x01, 0x2C, 0x01, 0x90, 60}},
    };
    for (const Case& c : cases) {
        RecordingProtocol w;
        CMotBase m;
        m.init(base, kSlave, w);
        m.setNmp(c.nmp);
        w.setResponder([&](const Bytes& p) -> RecordingProtocol::Reply {
            if (p[0] == 0x56) {
                return {c.readBack, nullptr};
            }
            return RecordingProtocol::accepted();
        });
        m.sendDYL(c.dyl);
        ASSERT_EQ(w.packets().size(), 2u) << c.what;
        EXPECT_EQ(w.packets()[0], c.expectedWrite) << c.what;
        EXPECT_EQ(w.packets()[1], (Bytes{0x56, kSlave, 0x02})) << c.what;
        // The whole sent structure is stored, including fields that never reached the wire:
        // maxaccel 99 in the nmp case and minpos 1234 in the classic one.
        EXPECT_EQ(m.dyl().maxaccel, c.dyl.maxaccel) << c.what;
        EXPECT_EQ(m.dyl().minpos, c.dyl.minpos) << c.what;
        EXPECT_EQ(m.dyl().maxcurr_nmp, c.dyl.maxcurr_nmp) << c.what;
    }
}

// Acceleration and positive speed match, and the negative speed comes back as 0x012D, 301 instead
// of 300. A difference of one is enough to fail, so the comparison has no tolerance.
TEST_F(MotorCommands, DylWriteGivesUpAfterThreeMismatches) {
    motor.setNmp(true);
    MotorDyl dyl;
    dyl.maxaccel_nmp = 10;
    dyl.maxpspeed_nmp = 300;
    dyl.maxnspeed_nmp = 300;
    wire.setResponder([](const Bytes& p) -> RecordingProtocol::Reply {
        if (p[0] == 0x56) {
            return {{0x00, 0x01, 0x00, 10, 0x00, 0x01, 0x2C, 0x01, 0x2D}, nullptr};
        }
        return RecordingProtocol::accepted();
    });
    try {
        motor.sendDYL(dyl);
        FAIL() << "no exception";
    } catch (const WrongParameterException& e) {
        EXPECT_STREQ(e.what(), "Wrong parameters 'DYL' set");
    }
    EXPECT_EQ(wire.count(0x4F), 3u);
    EXPECT_EQ(wire.count(0x56), 3u);
    // As with SCP, the last value read back stays in the record after the tries run out.
    EXPECT_EQ(motor.dyl().maxnspeed_nmp, 301);
}

// Each setter sends 0x53, the address, a selector and three data bytes, with unused ones set to 0.
// Limits shared by both kinds are stored in the classic and the nmp fields, whichever kind the
// motor is.
TEST_F(MotorCommands, LimitSettersSendLowBytesAndStoreBothKinds) {
    struct Case {
        const char* what;
        std::function<void(CMotBase&)> set;
        Bytes expected;
        std::function<bool(const CMotBase&)> stored;
    };
    const std::vector<Case> cases = {
        {"gains",
         [](CMotBase& m) { m.setControllerGains(5, 6, 7); },
         {0x53, kSlave, 0x01, 5, 6, 7},
         [](const CMotBase& m) {
             // The third gain goes to kI_nmp, while the classic kI stays at 0.
             return m.scp().kP_speed == 5 && m.scp().kspeed_nmp == 5 && m.scp().kP == 6 &&
                    m.scp().kpos_nmp == 6 && m.scp().kI_nmp == 7 && m.scp().kI == 0;
         }},
        {"pwm",
         [](CMotBase& m) { m.setPwmLimits(100, 90); },
         {0x53, kSlave, 0x02, 100, 90, 0x00},
         [](const CMotBase& m) {
             return m.scp().maxppwm == 100 && m.scp().maxppwm_nmp == 100 && m.scp().maxnpwm == 90 &&
                    m.scp().maxnpwm_nmp == 90;
         }},
        {"speed",
         [](CMotBase& m) { m.setSpeedLimits(300, 300); },
         {0x53, kSlave, 0x03, 0x2C, 0x2C, 0x00},
         [](const CMotBase& m) {
             // 300 is 0x012C and just 0x2C, or 44, fits in each data byte, yet the record keeps
             // the full 300. The stored limit and the transmitted byte can therefore differ.
             return m.dyl().maxpspeed == 300 && m.dyl().maxpspeed_nmp == 300 &&
                    m.dyl().maxnspeed == 300 && m.dyl().maxnspeed_nmp == 300;
         }},
        {"acceleration",
         [](CMotBase& m) { m.setAccelerationLimit(9); },
         {0x53, kSlave, 0x04, 9, 0x00, 0x00},
         [](const CMotBase& m) { return m.dyl().maxaccel == 9 && m.dyl().maxaccel_nmp == 9; }},
        {"crash",
         [](CMotBase& m) { m.setCrashLimit(0x1234); },
         {0x53, kSlave, 0x05, 0x12, 0x34, 0x00},
         [](const CMotBase& m) { return m.scp().crash_limit_nmp == 0x1234; }},
        {"crash lin",
         [](CMotBase& m) { m.setCrashLimitLin(-2); },
         {0x53, kSlave, 0x06, 0xFF, 0xFE, 0x00},
         [](const CMotBase& m) { return m.scp().crash_limit_lin_nmp == -2; }},
    };
    for (const Case& c : cases) {
        RecordingProtocol w;
        CMotBase m;
        m.init(base, kSlave, w);
        // The answer is not examined: a refusal flag changes nothing.
        w.answerNext({0x00, 0x00});
        c.set(m);
        ASSERT_EQ(w.packets().size(), 1u) << c.what;
        EXPECT_EQ(w.packets()[0], c.expected) << c.what;
        EXPECT_TRUE(c.stored(m)) << c.what;
    }
}

// The setters store after the exchange returns, so an exception from the wire leaves the old
// value, here 0. A refusal flag does not stop the store, as the previous test shows.
TEST_F(MotorCommands, SetterStoresNothingWhenTheExchangeFails) {
    wire.failNext(WrongCRCException());
    EXPECT_THROW(motor.setSpeedLimits(300, 300), WrongCRCException);
    EXPECT_EQ(motor.dyl().maxpspeed, 0);
}

TEST_F(MotorCommands, GAndLCommandsCarrySigned16BitValues) {
    motor.sendG(1, -1, 256, -256, 0x7FFF, -32768);
    EXPECT_EQ(wire.packets().at(0), (Bytes{0x47, kSlave, 0x00, 0x01, 0xFF, 0xFF, 0x01, 0x00, 0xFF,
                                           0x00, 0x7F, 0xFF, 0x80, 0x00}));

    motor.sendL(2, -3, {0x0102, -1});
    // The packet has a fixed size: 2 header bytes, two 16-bit values and 16 slots of 2 bytes make
    // 38. With two values given, bytes 6 to 9 are filled and the other slots stay 0.
    Bytes expectedL(38, 0x00);
    const Bytes head = {0x4C, kSlave, 0x00, 0x02, 0xFF, 0xFD, 0x01, 0x02, 0xFF, 0xFF};
    std::copy(head.begin(), head.end(), expectedL.begin());
    EXPECT_EQ(wire.packets().at(1), expectedL);

    // Sixteen values are the maximum and fill the packet up to its last byte, index 37.
    motor.sendL(0, 0, std::vector<std::int16_t>(16, -1));
    const Bytes& full = wire.packets().at(2);
    EXPECT_EQ(full.size(), 38u);
    EXPECT_EQ(full[6], 0xFF);
    EXPECT_EQ(full[37], 0xFF);
}

// A seventeenth value has no slot in the packet, so the call throws instead of cutting the list.
TEST_F(MotorCommands, LWithMoreThanSixteenValuesIsRefusedBeforeSending) {
    EXPECT_THROW(motor.sendL(0, 0, std::vector<std::int16_t>(17, 1)), std::invalid_argument);
    EXPECT_TRUE(wire.packets().empty());
}

// The angle range is scaled to encoder counts, cut to an integer, and then subtracted from the
// offset for direction 1 or added for direction -1. A range of 3.0 gives 3.0 * 1000 / 2π = 477.46,
// cut to 477, hence 500 - 477 = 23 or 500 + 477 = 977. The two ends are sorted, so min stays at or
// below max whatever the signs.
TEST(MotorRange, InitialParametersDeriveTheEncoderRange) {
    struct Case {
        double angleRange;
        std::int32_t direction;
        std::int32_t min;
        std::int32_t max;
    };
    const std::vector<Case> cases = {
        {3.0, 1, 23, 500},
        {3.0, -1, 500, 977},
        // t is cut toward zero: -477.46 gives -477, not -478.
        {-3.0, 1, 500, 977},
        {0.0, 1, 500, 500},
    };
    for (const Case& c : cases) {
        CMotBase m;
        m.setInitialParameters(0.1, c.angleRange, 1000, 500, c.direction);
        EXPECT_EQ(m.encoderMin(), c.min) << c.angleRange << " " << c.direction;
        EXPECT_EQ(m.encoderMax(), c.max) << c.angleRange << " " << c.direction;
        EXPECT_DOUBLE_EQ(m.angleEnd(), 0.1 + c.angleRange);
    }

    CMotBase m;
    m.setInitialParameters(0.1, 3.0, 1000, 500, -1);
    const ZVK::JointParameters p = m.jointParameters();
    EXPECT_DOUBLE_EQ(p.angleOffset, 0.1);
    EXPECT_DOUBLE_EQ(p.angleEnd, 3.1);
    EXPECT_EQ(p.encodersPerCycle, 1000);
    EXPECT_EQ(p.encoderOffset, 500);
    EXPECT_EQ(p.rotationDirection, -1);
    EXPECT_DOUBLE_EQ(m.angleRange(), 3.0);
}

// The first range is far beyond 32 bits by itself. NaN needs a check that does not rely on a plain
// comparison, which is false for NaN. In the third call the scaled range, about 2005 million,
// still fits, but adding the offset of 2000 million does not, so the sum has to be checked too.
TEST(MotorRange, RangeBeyond32BitsIsRefused) {
    CMotBase m;
    EXPECT_THROW(m.setInitialParameters(0.0, 1e12, 1000, 0, 1), std::invalid_argument);
    EXPECT_THROW(m.setInitialParameters(0.0, std::nan(""), 1000, 0, 1), std::invalid_argument);
    EXPECT_THROW(m.setInitialParameters(0.0, 6.3, 2000000000, 2000000000, -1),
                 std::invalid_argument);
}

TEST(MotorRange, CalibrationParametersClearTheCalibratedFlag) {
    CMotBase m;
    // Set first, so that the final check proves the flag was cleared and was not merely false from
    // the start.
    m.setCalibrated(true);
    m.setCalibrationParameters(true, 2, 1, MCF_FREEZE, -150);
    EXPECT_TRUE(m.calibration().enable);
    EXPECT_EQ(m.calibration().order, 2);
    EXPECT_EQ(m.calibration().dir, 1);
    EXPECT_EQ(m.calibration().mcf, MCF_FREEZE);
    EXPECT_EQ(m.calibration().encoderPositionAfter, -150);
    EXPECT_FALSE(m.calibration().calibrated);
}

TEST(MotorLifecycle, CommandsBeforeInitAreRefused) {
    CMotBase m;
    // Gives an encoder range of 0 to 477, so the target 10 used below is valid and the missing
    // init is what stops the move.
    m.setInitialParameters(0.0, 3.0, 1000, 0, -1);
    EXPECT_THROW(m.recvPVP(), std::logic_error);
    EXPECT_THROW(m.sendSCP(MotorScp{}), std::logic_error);
    EXPECT_THROW(m.moveToEncoder(10, false, 10, 100), std::logic_error);
    // The refused move must not leave its target behind, so the init check has to come before the
    // target is stored.
    EXPECT_EQ(m.tps().position, 0);
    EXPECT_THROW(m.base(), std::logic_error);
    EXPECT_THROW(m.protocol(), std::logic_error);
}

}  // namespace
