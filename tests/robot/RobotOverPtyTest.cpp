// The robot model against the virtual arm, through the real serial device
// and CRC protocol on a pseudo-terminal.

#include <gtest/gtest.h>

#include <array>
#include <chrono>
#include <cstdlib>
#include <memory>
#include <vector>

#include "jorvane/common/Exception.h"
#include "jorvane/robot/COrvBase.h"
#include "jorvane/transport/ArmLine.h"
#include "jorvane/transport/CCdlCOM.h"
#include "jorvane/transport/CCplSerialCRC.h"
#include "sim/VirtualArm.h"

namespace {

using jorvane::kArmLine;
using jorvane::kMasterBusAddress;
using namespace std::chrono_literals;
using Clock = std::chrono::steady_clock;
using orvsim::VirtualArm;

constexpr std::uint8_t kSensorControllerId = 15;

// An entry may have an empty request, so emptiness is tested before the first byte is read.
std::size_t framesWithCode(const std::vector<orvsim::LogEntry>& log, std::uint8_t code) {
    std::size_t n = 0;
    for (const orvsim::LogEntry& e : log) {
        n += (!e.request.empty() && e.request[0] == code) ? 1 : 0;
    }
    return n;
}

// The count once at least `expected` such frames are logged: an answer can
// reach the library a moment before the arm has logged its frame.
std::size_t framesSeen(const VirtualArm& arm, std::uint8_t code, std::size_t expected) {
    // The result of the wait is ignored on purpose: after a time-out the real, lower count is
    // returned and the caller's comparison reports it. A count above the expected one comes
    // through as well.
    arm.waitForLog(
        [&](const std::vector<orvsim::LogEntry>& log) {
            return framesWithCode(log, code) >= expected;
        },
        2000ms);
    return framesWithCode(arm.log(), code);
}

class RobotOverPty : public ::testing::Test {
protected:
    // A five-motor arm of the given kind, the base created on it, and motor
    // 0 allowed the encoder range 0 to 2000.
    void startArm(orvsim::MotorKind kind, double timeFactor = 4.0) {
        orvsim::Setup setup = orvsim::Setup::arm(5);
        setup.kind = kind;
        setup.timeFactor = timeFactor;
        arm = std::make_unique<VirtualArm>(setup);
        arm->start();
        device = std::make_unique<CCdlCOM>(kArmLine, arm->devicePath());
        ASSERT_TRUE(protocol.init(*device, kMasterBusAddress));

        MotorGroup motors;
        motors.count = 5;
        motors.slaveIds = {1, 2, 3, 4, 5};
        SensorControllerGroup sensors;
        sensors.count = 2;
        // The same controller read as an 8-bit and as a 12-bit one.
        sensors.descriptions = {{kSensorControllerId, 8, 16}, {kSensorControllerId, 12, 16}};
        GeneralDescription general;
        general.modelName = "Orvane5W";
        ASSERT_TRUE(base.create(general, motors, sensors, EffectorDescription{}, protocol));
        // The upper angle stands for 2000.5 of 4000 counts a turn. The extra half keeps a tiny
        // floating-point error from making the limit 1999; the two assertions below confirm 0 and
        // 2000.
        base.motor(0).setInitialParameters(0.0, ZVK::kTwoPi * 2000.5 / 4000, 4000, 0, -1);
        ASSERT_EQ(base.motor(0).encoderMin(), 0);
        ASSERT_EQ(base.motor(0).encoderMax(), 2000);
    }

    // Members are destroyed from the bottom up: base, protocol, device, arm. Each one uses the one
    // above it, so this order must stay.
    std::unique_ptr<VirtualArm> arm;
    std::unique_ptr<CCdlCOM> device;
    CCplSerialCRC protocol;
    COrvBase base;
};

TEST_F(RobotOverPty, ProbeFindsAnArmThatAnswers) {
    startArm(orvsim::MotorKind::kNmp);
    for (int i = 0; i < 5; ++i) {
        EXPECT_TRUE(base.motor(i).nmp()) << i;
    }
    // Exactly one frame: the first attempt was answered, so the protocol had no reason to repeat
    // it.
    EXPECT_EQ(framesSeen(*arm, 0x41, 1), 1u);
    std::int16_t version = 0;
    std::int16_t revision = 0;
    base.getMasterFirmware(version, revision);
    EXPECT_EQ(version, 4);
    EXPECT_EQ(revision, 42);
}

// A silent arm isn't an error: create() succeeds and the motors use the parameter fields without
// the _nmp suffix, the only ones filled in here.
TEST_F(RobotOverPty, SilentProbeMeansTheOtherKindAndItsParameterLayouts) {
    startArm(orvsim::MotorKind::kClassic);
    for (int i = 0; i < 5; ++i) {
        EXPECT_FALSE(base.motor(i).nmp()) << i;
    }
    // The protocol's own four attempts, each unanswered.
    EXPECT_EQ(framesSeen(*arm, 0x41, 4), 4u);

    arm->setPwmLimitsReadBack70(true);
    MotorScp scp;
    scp.maxppwm = 100;
    scp.maxnpwm = 90;
    scp.kP = 10;
    scp.kI = 2;
    scp.kD = 3;
    scp.kP_speed = 4;
    base.motor(1).sendSCP(scp);
    // With the switch above turned on, sendSCP() must still succeed and the motor must keep the
    // 100 it was given.
    EXPECT_EQ(base.motor(1).scp().maxppwm, 100);

    MotorDyl dyl;
    dyl.maxaccel = 20;
    dyl.maxpspeed = 150;
    dyl.maxnspeed = 140;
    dyl.maxcurr = 30;
    base.motor(1).sendDYL(dyl);
    // Checked in the arm itself, which shows that the value arrived in the right place of the
    // packet.
    EXPECT_EQ(arm->motor(1).positiveSpeedLimit, 150);
}

// Only the _nmp fields are filled in, so a packet built from the others would carry wrong values
// to the arm.
TEST_F(RobotOverPty, NmpParametersSurviveTheirReadBack) {
    startArm(orvsim::MotorKind::kNmp);
    MotorDyl dyl;
    dyl.maxaccel_nmp = 25;
    dyl.maxpspeed_nmp = 120;
    dyl.maxnspeed_nmp = 110;
    dyl.maxcurr_nmp = 40;
    base.motor(2).sendDYL(dyl);
    EXPECT_EQ(arm->motor(2).positiveSpeedLimit, 120);
    EXPECT_EQ(arm->motor(2).accelLimit, 25);

    MotorScp scp;
    scp.maxppwm_nmp = 100;
    scp.maxnpwm_nmp = 100;
    scp.kspeed_nmp = 5;
    scp.kpos_nmp = 6;
    scp.kI_nmp = 7;
    scp.crash_limit_nmp = 500;
    base.motor(2).sendSCP(scp);
    EXPECT_EQ(base.motor(2).scp().kpos_nmp, 6);
}

TEST_F(RobotOverPty, MotorMovesAndTheWaitSeesItArrive) {
    startArm(orvsim::MotorKind::kNmp);
    CMotBase& m = base.motor(0);
    // With true the call returns only after the wait, so the position can be checked at once; 100
    // is how far from 1500 the motor may be.
    m.moveToEncoder(1500, true, 100, 20000);
    EXPECT_LT(std::abs(m.pvp().position - 1500), 100);
    EXPECT_LT(std::abs(arm->motor(0).encoder - 1500), 100);
    EXPECT_EQ(arm->motor(0).target, 1500);

    // The single read and the read of all motors store into the same field, so both must agree.
    base.readAllPositions();
    EXPECT_LT(std::abs(m.pvp().position - 1500), 100);
}

TEST_F(RobotOverPty, AllMotorReadsSeeEveryMotor) {
    startArm(orvsim::MotorKind::kNmp);
    // One negative and one large value, on motors that aren't neighbours, would expose a lost sign
    // or a shifted index.
    arm->setEncoderPosition(1, -200);
    arm->setEncoderPosition(4, 3000);
    base.readAllPositions();
    EXPECT_EQ(base.motor(1).pvp().position, -200);
    EXPECT_EQ(base.motor(4).pvp().position, 3000);
    arm->crash(3);
    base.readAllStatus();
    EXPECT_EQ(base.motor(3).pvp().status, kMotorStatusCrashed);
    EXPECT_NE(base.motor(2).pvp().status, kMotorStatusCrashed);
}

TEST_F(RobotOverPty, TargetOutOfRangeSendsNothing) {
    startArm(orvsim::MotorKind::kNmp);
    // Drops the probe's frame, so that the echo can be the only entry later.
    arm->clearLog();
    // 2001 and -1 lie one count outside the range 0 to 2000 set in startArm().
    EXPECT_THROW(base.motor(0).moveToEncoder(2001, true, 100, 5000), MotorOutOfRangeException);
    EXPECT_THROW(base.motor(0).moveToEncoder(-1, true, 100, 5000), MotorOutOfRangeException);
    // The echo's answer has come back, so everything sent before it is logged.
    base.echo();
    ASSERT_EQ(framesSeen(*arm, 0x5A, 1), 1u);
    const auto log = arm->log();
    ASSERT_EQ(log.size(), 1u);
    EXPECT_EQ(log[0].request.at(0), 0x5A);
}

TEST_F(RobotOverPty, CrashedMotorEndsTheWait) {
    startArm(orvsim::MotorKind::kNmp, 1.0);
    CMotBase& m = base.motor(0);
    // With false the call returns while the motor is still moving, which leaves time to crash it.
    m.moveToEncoder(2000, false, 100, 0);
    arm->crash(0);
    const auto begin = Clock::now();
    EXPECT_THROW(m.waitFor(2000, 100, 0, 10000), MotorCrashException);
    // Far below the wait's own limit of 10000 ms, so it was the crash that ended it and not a
    // time-out.
    EXPECT_LT(Clock::now() - begin, 2s);
    EXPECT_EQ(m.pvp().status, kMotorStatusCrashed);
}

TEST_F(RobotOverPty, UnblockFreezesAMovingMotor) {
    startArm(orvsim::MotorKind::kNmp, 1.0);
    base.motor(0).moveToEncoder(2000, false, 100, 0);
    base.unblockAll();
    // The freeze must show both in the arm and in what the base remembers of the motor.
    EXPECT_EQ(arm->motor(0).flag, MCF_FREEZE);
    EXPECT_EQ(base.motor(0).aps().mcf, MCF_FREEZE);
    EXPECT_EQ(framesSeen(*arm, 0x44, 5), 5u);
}

TEST_F(RobotOverPty, SensorReadingsComeThroughBothCommands) {
    startArm(orvsim::MotorKind::kNmp);
    // The readings run from F0 up, all above 127, so a byte treated as signed would come out
    // negative.
    std::array<std::uint8_t, orvsim::kSensorReadings> readings{};
    for (std::size_t i = 0; i < readings.size(); ++i) {
        readings[i] = static_cast<std::uint8_t>(0xF0 + i);
    }
    // One set of readings serves both descriptions, since they share a controller ID.
    arm->setSensorReadings(0, readings);
    for (int c = 0; c < 2; ++c) {
        CSctBase& sensors = base.sensorController(c);
        sensors.recvDAT();
        ASSERT_EQ(sensors.data().size(), 16u);
        for (std::size_t i = 0; i < 16; ++i) {
            EXPECT_EQ(sensors.data()[i], 0xF0 + static_cast<int>(i)) << c << " " << i;
        }
    }
    // Resolution 8 is read with 45 and resolution 12 with C5, once each.
    EXPECT_EQ(framesSeen(*arm, 0x45, 1), 1u);
    EXPECT_EQ(framesSeen(*arm, 0xC5, 1), 1u);
}

}  // namespace
