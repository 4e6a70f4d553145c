/*
 * Drives the real CArmControl against the simulated arm of VirtualArmFixture and checks it from
 * two sides: the requests logged on the line and the simulated motors' state. Each test starts an
 * arm, clears the log so that creation traffic does not count, calls one or more arm methods and
 * then reads the log or sim->motor(). The small request predicates pick searches and targets out
 * of the raw bytes. Motors are indexed from 0 in the code but addressed as slaves from 1 on the
 * line, so many checks shift by one.
 */
#include <gtest/gtest.h>

#include <chrono>
#include <cstdint>
#include <cstdlib>
#include <memory>
#include <thread>
#include <vector>

#include "jorvane/arm/CArmControl.h"
#include "jorvane/common/Exception.h"
#include "jorvane/kinematics/JointParameters.h"
#include "support/VirtualArmFixture.h"

namespace {

using Clock = std::chrono::steady_clock;
using Request = std::vector<std::uint8_t>;

constexpr int kSearchStartFlag = 8;

class ArmVirtualArmTest : public ::testing::Test, protected jorvane_test::VirtualArmFixture {
protected:
    // The five-motor sample arm. Classic motors stay silent to the kind
    // probe, which costs the protocol's four read time-outs.
    void startSampleArm(double timeFactor, orvsim::MotorKind kind = orvsim::MotorKind::kNmp) {
        // The fixture's arm talks to the simulator, so the simulator has to run before createArm.
        // The ASSERT below returns from its function on failure, which is why this helper returns
        // void.
        orvsim::Setup setup = orvsim::Setup::arm(5);
        setup.kind = kind;
        setup.timeFactor = timeFactor;
        startVirtualArm(setup);
        createArm(JORVANE_SAMPLE_CONFIG);
        ASSERT_EQ(arm().motorCount(), 5);
        // Creation itself sends requests. Without this, the test that expects an empty log would
        // fail and the one counting 'D' polls could count too many.
        sim->clearLog();
    }

    // Joins two bytes, high byte first, and reads them as signed: 0x86 0xE8 gives 34536, which as
    // 16 bits signed is -31000.
    static std::int16_t word(const Request& r, int i) {
        return static_cast<std::int16_t>(r[i] << 8 | r[i + 1]);
    }
    // A search start differs from other 'C' requests by three things together: the high bit on the
    // slave byte, the flag byte and a target of 31000 in either direction.
    static bool isSearchStart(const Request& r) {
        return r[0] == 'C' && (r[1] & 0x80) && r[2] == kSearchStartFlag &&
               std::abs(word(r, 3)) == 31000;
    }
    // Compares the whole byte, so a request with the high bit set does not match: slave 1 matches
    // 1 but not 0x81.
    static bool isTargetFor(const Request& r, int slave) { return r[0] == 'C' && r[1] == slave; }

    CMotBase& motor(int i) { return arm().robotBase().motor(i); }
};

TEST_F(ArmVirtualArmTest, CalibratesTheFiveMotorSampleArm) {
    startSampleArm(200.0, orvsim::MotorKind::kClassic);
    ASSERT_FALSE(motor(0).nmp());
    arm().calibrateAllMotors();

    // Turns each motor's order number into a list of slave IDs in search sequence. If two motors
    // shared an order, another order would find no motor, the list would hold fewer than five
    // entries and the size check would stop the test.
    std::vector<int> expectedOrder;
    for (int order = 0; order < 5; ++order) {
        for (int i = 0; i < 5; ++i) {
            if (motor(i).calibration().order == order) {
                expectedOrder.push_back(i + 1);
                break;
            }
        }
    }
    ASSERT_EQ(expectedOrder.size(), 5u) << "the sample gives every motor its own step";
    std::vector<int> searched;
    // Six entries let slaves 1 to 5 serve as indexes directly; entry 0 stays unused.
    bool scpWritten[6] = {};
    bool dylWritten[6] = {};
    for (const Request& r : requests()) {
        ASSERT_NE(r[0], 'S') << "no search settings on a five-motor arm";
        if (r[0] == 'K') {
            scpWritten[r[1]] = true;
        } else if (r[0] == 'O') {
            dylWritten[r[1]] = true;
        } else if (isSearchStart(r)) {
            // Strips the high bit to get the slave back, so 0x81 becomes 1. The flags are filled
            // while the log is read in order, so the check below passes only if both records were
            // written before this motor's search began.
            const int slave = r[1] & 0x7F;
            EXPECT_TRUE(scpWritten[slave] && dylWritten[slave]) << "slave " << slave;
            searched.push_back(slave);
        }
    }
    EXPECT_EQ(searched, expectedOrder);

    for (int i = 0; i < 5; ++i) {
        SCOPED_TRACE(i);
        const orvsim::MotorSnapshot state = sim->motor(i);
        const MotorCalibration& calibration = motor(i).calibration();
        EXPECT_TRUE(calibration.calibrated);
        EXPECT_LT(std::abs(state.encoder - calibration.encoderPositionAfter), 100);
        // The stop itself now reads encoderOffset.
        const std::int32_t stop = calibration.dir == 0 ? 20000 : -20000;
        // The difference between what a motor reads and where it physically stands is the shift
        // calibration gave it. With dir 0 and an encoderOffset of 500, the stop at 20000 must read
        // 500, so the shift is -19500 wherever the motor stands now.
        EXPECT_EQ(state.encoder - state.physical, motor(i).encoderOffset() - stop);
        EXPECT_EQ(state.positiveSpeedLimit, motor(i).dyl().maxpspeed);
    }
}

TEST_F(ArmVirtualArmTest, SixNmpMotorsAreSearchedWithGentleSettingsThenRestored) {
    orvsim::Setup setup = orvsim::Setup::arm(6);
    setup.kind = orvsim::MotorKind::kNmp;
    setup.timeFactor = 200.0;
    // Narrower stops than the default give each motor a known physical end at 5000, which the
    // shift check at the end of the test relies on.
    for (orvsim::MotorSetup& m : setup.motors) {
        m.lowerStop = -5000;
        m.upperStop = 5000;
    }
    startVirtualArm(setup);
    // Created from descriptions over the line, not from a file.
    CArmControl six;
    // Hides the fixture's motor(), which would go to the fixture's own arm instead of this one.
    const auto motor = [&six](int i) -> CMotBase& { return six.robotBase().motor(i); };
    GeneralDescription general;
    general.modelName = "Orvane6W";
    MotorGroup group;
    group.count = 6;
    group.slaveIds = {1, 2, 3, 4, 5, 6};
    ASSERT_TRUE(six.createFromDescriptions(general, group, SensorControllerGroup{},
                                           EffectorDescription{}, connection->protocol()));
    // The values within each record differ from one another, so two swapped bytes would show up in
    // the comparison with the restored settings below.
    MotorScp scp;
    scp.maxppwm_nmp = 100;
    scp.maxnpwm_nmp = 90;
    scp.kspeed_nmp = 20;
    scp.kpos_nmp = 10;
    scp.kI_nmp = 5;
    scp.crash_limit_nmp = 800;
    scp.crash_limit_lin_nmp = 300;
    MotorDyl dyl;
    dyl.maxaccel_nmp = 2;
    dyl.maxpspeed_nmp = 80;
    dyl.maxnspeed_nmp = 70;
    dyl.maxcurr_nmp = 30;
    for (int i = 0; i < 6; ++i) {
        ASSERT_TRUE(motor(i).nmp());
        // Searching upwards: the stop reads 3000, the range runs down from it.
        motor(i).setInitialParameters(0.0, 1.0, 36000, 3000, 1);
        // Order 5 - i reverses the sequence: motor 5 gets order 0 and is searched first, motor 0
        // gets order 5 and comes last. The final 0 is the position to stand at afterwards.
        motor(i).setCalibrationParameters(true, static_cast<std::int16_t>(5 - i), 0, MCF_ON, 0);
        motor(i).setScp(scp);
        motor(i).setDyl(dyl);
    }
    sim->clearLog();
    six.calibrateAllMotors();

    const std::vector<Request> log = requests();
    std::vector<int> searched;
    for (std::size_t k = 0; k < log.size(); ++k) {
        if (!isSearchStart(log[k])) {
            continue;
        }
        const int slave = log[k][1] & 0x7F;
        searched.push_back(slave);
        SCOPED_TRACE(slave);
        // The six entries before the start are read next; with a smaller k the unsigned index k -
        // 6 would wrap around.
        ASSERT_GE(k, 6u);
        // Setting numbers in the sequence they must be sent. Number 2 therefore sits at k - 6 and
        // number 3 at k - 1, the two entries whose search values are checked below.
        const std::uint8_t settingOrder[] = {2, 1, 5, 6, 4, 3};
        for (int s = 0; s < 6; ++s) {
            const Request& setting = log[k - 6 + s];
            EXPECT_EQ(setting[0], 'S');
            EXPECT_EQ(setting[1], slave);
            EXPECT_EQ(setting[2], settingOrder[s]);
        }
        EXPECT_EQ(log[k - 6][3], 50);  // PWM limits for the search
        EXPECT_EQ(log[k - 1][3], 25);  // speed limits for the search
        // The search counts as over at the first later 'C' request to this slave that has the high
        // bit set and a target of 0.
        std::size_t end = k + 1;
        while (end < log.size() &&
               !(log[end][0] == 'C' && log[end][1] == (slave | 0x80) && word(log[end], 3) == 0)) {
            ++end;
        }
        // The restoring settings occupy end + 1 to end + 6. This also fails when no end was found,
        // because end then equals the log's size.
        ASSERT_LT(end + 6, log.size());
        // The configured values again, in the same sequence as the gentle ones. The crash limits
        // are split into high and low byte: 800 is 3 * 256 + 32 and 300 is 1 * 256 + 44.
        const Request restored[] = {{'S', std::uint8_t(slave), 2, 100, 90, 0},
                                    {'S', std::uint8_t(slave), 1, 20, 10, 5},
                                    {'S', std::uint8_t(slave), 5, 3, 32, 0},
                                    {'S', std::uint8_t(slave), 6, 1, 44, 0},
                                    {'S', std::uint8_t(slave), 4, 2, 0, 0},
                                    {'S', std::uint8_t(slave), 3, 80, 70, 0}};
        for (int s = 0; s < 6; ++s) {
            EXPECT_EQ(log[end + 1 + s], restored[s]) << "restoring command " << s;
        }
    }
    EXPECT_EQ(searched, (std::vector<int>{6, 5, 4, 3, 2, 1}));
    for (int i = 0; i < 6; ++i) {
        const orvsim::MotorSnapshot state = sim->motor(i);
        // The upper stop at 5000 must read 3000, so every reading lies 2000 below the physical
        // position.
        EXPECT_EQ(state.encoder - state.physical, 3000 - 5000) << i;
        EXPECT_LT(std::abs(state.encoder), 100) << i;
        EXPECT_EQ(state.positiveSpeedLimit, 80) << i;
        EXPECT_EQ(state.accelLimit, 2) << i;
    }
}

TEST_F(ArmVirtualArmTest, JointMovesWithWaitArrive) {
    startSampleArm(20.0);
    arm().moveMotorToEncoder(0, 5000, true, 100, 5000);
    EXPECT_LT(std::abs(sim->motor(0).encoder - 5000), 100);

    const double radians = 30.0 * ZVK::kPi / 180.0;
    // The expected count comes from the motor's own joint parameters, so the test holds for
    // whatever the sample file configures.
    const std::int32_t target = ZVK::angleToEncoder(radians, motor(1).jointParameters());
    arm().moveMotorToAngle(1, radians, true, 5000);
    EXPECT_LT(std::abs(sim->motor(1).encoder - target), 100);

    // The expected end is counted from the previous target, not from where the motor really
    // stopped; the tolerance of 100 counts covers the difference.
    arm().moveMotorBy(1, -2000, true, 5000);
    EXPECT_LT(std::abs(sim->motor(1).encoder - (target - 2000)), 100);
    EXPECT_LT(std::abs(arm().readMotorEncoder(1, true) - (target - 2000)), 100);
}

TEST_F(ArmVirtualArmTest, ShortLimitTimesOutAfterOnePoll) {
    startSampleArm(1.0);
    const auto start = Clock::now();
    EXPECT_THROW(arm().moveMotorToAngle(1, 60.0 * ZVK::kPi / 180.0, true, 100),
                 MotorTimeoutException);
    const auto elapsed = Clock::now() - start;
    // The lower bound exceeds the 100 ms limit: the wait still makes its one poll before it gives
    // up, rather than throwing as soon as the limit has passed.
    EXPECT_GE(elapsed, std::chrono::milliseconds(180));
    EXPECT_LT(elapsed, std::chrono::seconds(1));
    int polls = 0;
    for (const Request& r : requests()) {
        polls += r[0] == 'D' ? 1 : 0;
    }
    EXPECT_EQ(polls, 1);
}

TEST_F(ArmVirtualArmTest, OutOfRangeTargetsSendNothing) {
    startSampleArm(20.0);
    // Motor 0 may move between 417 and 30000.
    EXPECT_THROW(arm().moveMotorToEncoder(0, 416, true, 100, 1000), MotorOutOfRangeException);
    EXPECT_THROW(arm().moveMotorToAngle(0, 3.5, true, 1000), MotorOutOfRangeException);
    // 30001 is one count past motor 0's range. The other two targets must not go out either, since
    // a group is refused as a whole.
    EXPECT_THROW(arm().moveAllMotorsToEncoders({30001, 5000, 5000}, true, 1000),
                 MotorOutOfRangeException);
    EXPECT_TRUE(sim->log().empty());
}

TEST_F(ArmVirtualArmTest, ThreeTargetsCommandThreeMotorsAndWaitForAll) {
    startSampleArm(20.0);
    const std::vector<std::int32_t> targets = {5000, 6000, 7000};
    arm().moveAllMotorsToEncoders(targets, true, 10000);

    const std::vector<Request> log = requests();
    for (int slave = 1; slave <= 5; ++slave) {
        int commands = 0;
        for (const Request& r : log) {
            commands += isTargetFor(r, slave) ? 1 : 0;
        }
        // Targets are assigned from the first motor on, so slaves 4 and 5 must receive none, and
        // the first three exactly one each without repeats.
        EXPECT_EQ(commands, slave <= 3 ? 1 : 0) << "slave " << slave;
    }
    for (int i = 0; i < 3; ++i) {
        EXPECT_LT(std::abs(sim->motor(i).encoder - targets[i]), 100) << i;
    }
}

TEST_F(ArmVirtualArmTest, CrashDuringTheWaitEndsIt) {
    startSampleArm(1.0);
    // About 25 s of travel at the simulated speed: the crash comes long before.
    std::thread crasher([this] {
        std::this_thread::sleep_for(std::chrono::milliseconds(400));
        sim->crash(1);
    });
    const auto start = Clock::now();
    EXPECT_THROW(arm().moveAllMotorsToEncoders({25000, 17000}, true, 10000), MotorCrashException);
    // The thread uses the fixture and must end before it does; destroying a joinable std::thread
    // would also terminate the program.
    crasher.join();
    // Well below the 10 s limit of the move, so a wait that merely ran out of time could not pass.
    EXPECT_LT(Clock::now() - start, std::chrono::seconds(3));
}

}  // namespace
