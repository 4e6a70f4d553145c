/*
 * Checks the arm's motion calls by the exact packets they send to fake motors that can be told to
 * arrive, stay put, crash or lose reads. create() builds a new arm for each round, the test
 * adjusts the fake motors, runs one operation and compares the protocol's readable log with the
 * expected lines. In that log the number after the command word is the slave, one above the motor
 * index, except for N and P, which address the whole arm. Covered are synchronised, single and
 * stored moves, the ways a wait can end, and arguments refused before anything is sent.
 */
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <functional>
#include <limits>
#include <stdexcept>
#include <string>
#include <vector>

#include "arm/FakeArmFixture.h"
#include "jorvane/common/Exception.h"
#include "jorvane/kinematics/JointParameters.h"

namespace {

using Lines = std::vector<std::string>;

class ArmMotionTest : public FakeArmFixture {
protected:
    // Both standing at 600; speed limits 80 (configured) and 60.
    void createTwoMotorsAt600() {
        create(2, true);
        MotorDyl second = configuredDyl();
        // The second limit differs from the first so that restoring one motor's speed to the other
        // shows up as 80 and 60 swapped.
        second.maxpspeed_nmp = 60;
        motor(1).setDyl(second);
        for (auto& m : protocol.motors) {
            m.position = 600;
        }
    }
};

TEST_F(ArmMotionTest, SynchronisedMoveScalesSpeedsByDistanceAndRestoresThem) {
    struct Case {
        std::vector<std::int32_t> targets;  // both motors start at 600
        std::vector<std::string> speeds;
    };
    // The motor with the longest way gets the full speed of 40 and the other its share: 250 of
    // 1000 counts gives 40 * 250 / 1000 = 10, and 500 gives 20. With no distance at all there is
    // nothing to divide by, and both get 10.
    const Case cases[] = {
        {{1600, 850}, {"S 1 3 40 40 0", "S 2 3 10 10 0"}},   // 1000 and 250
        {{1600, 1100}, {"S 1 3 40 40 0", "S 2 3 20 20 0"}},  // 1000 and 500
        {{1100, 1600}, {"S 1 3 20 20 0", "S 2 3 40 40 0"}},
        {{600, 600}, {"S 1 3 10 10 0", "S 2 3 10 10 0"}},  // nothing to do: D is 0
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(::testing::PrintToString(c.targets));
        createTwoMotorsAt600();
        arm.moveAllMotorsSynchronised(c.targets, 40, 7, 20);

        // The order matters: positions are read to get the distances, all speeds and accelerations
        // go out before the first target, and the old speeds come back only after both waits. A
        // target sent earlier would start its motor at the wrong speed.
        const Lines expected = {"PVP 1",
                                "PVP 2",
                                c.speeds[0],
                                "S 1 4 7 0 0",
                                c.speeds[1],
                                "S 2 4 7 0 0",
                                "TPS 1 24 " + std::to_string(c.targets[0]),
                                "TPS 2 24 " + std::to_string(c.targets[1]),
                                "PVP 1",
                                "PVP 2",
                                "S 1 3 80 80 0",
                                "S 2 3 60 60 0"};
        EXPECT_EQ(protocol.log(), expected);
        // The held limits must match what was last sent, not the scaled values.
        EXPECT_EQ(arm.motorVelocityLimit(0), 80);
        EXPECT_EQ(arm.motorVelocityLimit(1), 60);
        EXPECT_EQ(arm.motorAccelerationLimit(1), 7);  // not restored
    }
}

// However the move's waits end, no motor keeps its scaled speed.
TEST_F(ArmMotionTest, SynchronisedMoveRestoresTheSpeedsWhenAWaitFails) {
    enum class Ending { kTimeout, kCrash, kCancelled, kLineLost };
    struct Case {
        const char* name;
        Ending ending;
    };
    const Case cases[] = {
        {"first motor never arrives", Ending::kTimeout},
        {"second motor crashes", Ending::kCrash},
        {"wait cancelled", Ending::kCancelled},
        {"line lost for a while", Ending::kLineLost},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        createTwoMotorsAt600();
        switch (c.ending) {
            case Ending::kTimeout:
                // The motor stays at 600 although it is sent to 1600, so its wait runs out of
                // time.
                protocol.motors[0].arrivesAtOnce = false;
                EXPECT_THROW(arm.moveAllMotorsSynchronised({1600, 850}, 40, 7, 20),
                             MotorTimeoutException);
                break;
            case Ending::kCrash:
                // The fakes report 40 for a crash; the whole-arm cases below use 88 for a motor
                // that runs normally.
                protocol.motors[1].status = 40;
                EXPECT_THROW(arm.moveAllMotorsSynchronised({1600, 850}, 40, 7, 20),
                             MotorCrashException);
                break;
            case Ending::kCancelled:
                // Cancelled from the first time it is asked, so the move ends while the motors
                // still have their scaled speeds.
                arm.setCancelCheck([] { return true; });
                EXPECT_THROW(arm.moveAllMotorsSynchronised({1600, 850}, 40, 7, 20),
                             WaitCancelledException);
                // Taken away at once, or the following round would be cancelled as well.
                arm.setCancelCheck({});
                break;
            case Ending::kLineLost:
                // The first read, for the start position, is answered so that the move gets under
                // way; a loss there would end it before any speed was changed.
                protocol.motors[0].lostReads = {false, true};  // the wait's first read
                EXPECT_THROW(arm.moveAllMotorsSynchronised({1600, 850}, 40, 7, 20),
                             ReadNotCompleteException);
                break;
        }
        const Lines log = protocol.log();
        // The comparison below steps back two entries from the end, which needs at least two.
        ASSERT_GE(log.size(), 2u);
        // What comes before differs with the way the wait ended, so just the last two packets are
        // compared: both motors restored, even when the fault was in one of them.
        EXPECT_EQ(Lines(log.end() - 2, log.end()), (Lines{"S 1 3 80 80 0", "S 2 3 60 60 0"}));
        EXPECT_EQ(arm.motorVelocityLimit(0), 80);
        EXPECT_EQ(arm.motorVelocityLimit(1), 60);
    }
}

TEST_F(ArmMotionTest, SynchronisedMoveRefusesTooFewTargetsBeforeSending) {
    create(3, true);
    // Three motors need three targets here. The plain whole-arm move below accepts two for three
    // motors, so the two calls differ on short lists.
    EXPECT_THROW(arm.moveAllMotorsSynchronised({1000, 1000}, 40, 7, 20), std::out_of_range);
    EXPECT_TRUE(protocol.packets().empty());
}

TEST_F(ArmMotionTest, WholeArmWaitCoversEveryMotorAndTestsCrashFirst) {
    enum class Outcome { kArrived, kTimeout, kCrash };
    struct Case {
        std::string name;
        std::int16_t thirdPosition;  // motor 2 was last sent to 1100
        std::int32_t secondStatus;
        Outcome expected;
    };
    // Motors 0 and 1 stand at 1000 with targets 1099 and 901, 99 counts off on either side, and
    // count as arrived. Motor 2 gets no new target but is still held to its old one of 1100: 1001
    // is close enough, 1000 is not.
    const Case cases[] = {
        {"every motor within 99", 1001, 88, Outcome::kArrived},
        {"uncommanded motor 100 away", 1000, 88, Outcome::kTimeout},
        {"crash of a motor at its target", 1001, 40, Outcome::kCrash},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        create(3, false);
        for (auto& m : protocol.motors) {
            m.arrivesAtOnce = false;
            m.position = 1000;
        }
        // Sent without waiting, just to leave 1100 behind as motor 2's last target.
        arm.moveMotorToEncoder(2, 1100, false, 100, 0);
        protocol.motors[2].position = c.thirdPosition;
        protocol.motors[1].status = c.secondStatus;
        // Removes the packet of the preparing move, so the log below holds the whole-arm move
        // alone.
        protocol.clear();

        Outcome outcome = Outcome::kArrived;
        // The exception is turned into a value so that the packets can be compared after each
        // ending, not just after the successful one.
        try {
            arm.moveAllMotorsToEncoders({1099, 901}, true, 100);
        } catch (const MotorTimeoutException&) {
            outcome = Outcome::kTimeout;
        } catch (const MotorCrashException&) {
            outcome = Outcome::kCrash;
        }
        EXPECT_EQ(outcome, c.expected);
        // The limit is looked at only after the pass's 300 ms: one poll.
        EXPECT_EQ(protocol.log(), (Lines{"TPS 1 24 1099", "TPS 2 24 901", "N 3", "N 1"}));
    }
}

TEST_F(ArmMotionTest, GripperMovesTheLastMotorOnlyWhenPresent) {
    create(5, true);
    arm.setGripper(false, 10000, 1000);
    arm.moveGripperOpen(true, 50);
    arm.moveGripperClosed(true, 50);
    // Without a gripper both calls return quietly, even when asked to wait.
    EXPECT_TRUE(protocol.packets().empty());

    arm.setGripper(true, 10000, 1000);
    arm.moveGripperOpen(true, 50);
    arm.moveGripperClosed(false, 50);
    // Opening waits, so a position read follows its target; closing does not wait and sends the
    // target alone. Slave 5 is motor 4, the last of the five.
    EXPECT_EQ(protocol.log(), (Lines{"TPS 5 24 10000", "PVP 5", "TPS 5 24 1000"}));
}

TEST_F(ArmMotionTest, VelocityLimitGoesOutAsItsLowByteButIsHeldInFull) {
    create(5, true);
    arm.setAllVelocityLimits(300);
    // 300 does not fit a byte: 300 - 256 = 44 goes out.
    EXPECT_EQ(protocol.log(), (Lines{"S 1 3 44 44 0", "S 2 3 44 44 0", "S 3 3 44 44 0",
                                     "S 4 3 44 44 0", "S 5 3 44 44 0"}));
    for (int i = 0; i < 5; ++i) {
        EXPECT_EQ(arm.motorVelocityLimit(i), 300);
    }
}

TEST_F(ArmMotionTest, FlagsAreSentAtThePositionJustRead) {
    struct Case {
        std::string name;
        std::function<void(CArmControl&)> operation;
        Lines expected;
    };
    // The middle number is the flag: 8 holds, 24 activates and 0 deactivates. The position just
    // read is sent along as the target, so that changing the flag does not order a move to some
    // older target.
    const Case cases[] = {
        {"hold", [](CArmControl& a) { a.holdMotor(1); }, {"PVP 2", "TPS 2 8 -1234"}},
        {"activate", [](CArmControl& a) { a.activateMotor(1); }, {"PVP 2", "TPS 2 24 -1234"}},
        {"deactivate", [](CArmControl& a) { a.deactivateMotor(1); }, {"PVP 2", "TPS 2 0 -1234"}},
        {"hold all",
         [](CArmControl& a) { a.holdAllMotors(); },
         {"PVP 1", "TPS 1 8 0", "PVP 2", "TPS 2 8 -1234", "PVP 3", "TPS 3 8 0"}},
        {"deactivate all",
         [](CArmControl& a) { a.deactivateAllMotors(); },
         {"PVP 1", "TPS 1 0 0", "PVP 2", "TPS 2 0 -1234", "PVP 3", "TPS 3 0 0"}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        create(3, false);
        // A negative position that the other motors do not share shows both a lost sign and a
        // mixed-up motor.
        protocol.motors[1].position = -1234;
        c.operation(arm);
        EXPECT_EQ(protocol.log(), c.expected);
    }
}

TEST_F(ArmMotionTest, MoveByAngleIgnoresRotationDirectionAndTruncatesTowardZero) {
    struct Case {
        std::int32_t rotationDirection;
        std::int32_t encoderOffset;
        double radians;
        std::string expectedTarget;
    };
    // 20001 counts a turn: a quarter turn is 5000.25 counts.
    const Case cases[] = {
        {1, 6000, ZVK::kPi / 2, "TPS 1 24 5000"},
        {-1, -6000, ZVK::kPi / 2, "TPS 1 24 5000"},
        {1, 6000, -ZVK::kPi / 2, "TPS 1 24 -5000"},
        {-1, -6000, -ZVK::kPi / 2, "TPS 1 24 -5000"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(std::to_string(c.rotationDirection) + " " + std::to_string(c.radians));
        create(5, false);
        motor(0).setInitialParameters(0.0, 4.0, 20001, c.encoderOffset, c.rotationDirection);
        arm.moveMotorByAngle(0, c.radians, false, 1000);
        EXPECT_EQ(protocol.log(), (Lines{"PVP 1", c.expectedTarget}));
    }
}

TEST_F(ArmMotionTest, IncrementLimitIsATimeLimitInBothDirections) {
    // The motor stands still at 1000, so the targets are 1200 and 800 and neither is reached.
    for (const std::int32_t delta : {200, -200}) {
        SCOPED_TRACE(delta);
        create(5, false);
        protocol.motors[0].position = 1000;
        protocol.motors[0].arrivesAtOnce = false;
        // A tolerance of 300 would count 200 counts away as arrived.
        EXPECT_THROW(arm.moveMotorBy(0, delta, true, 300), MotorTimeoutException);
        const Lines log = protocol.log();
        ASSERT_GE(log.size(), 3u);
        EXPECT_EQ(log[1], "TPS 1 24 " + std::to_string(1000 + delta));
        // One read for the start position, then polls 200 ms apart.
        const auto polls = std::count(log.begin() + 2, log.end(), "PVP 1");
        EXPECT_GE(polls, 2);
        EXPECT_LE(polls, 3);
    }
}

TEST_F(ArmMotionTest, IncrementArrivesWithinHundredCounts) {
    create(5, false);
    protocol.motors[0].position = 1000;
    protocol.motors[0].arrivesAtOnce = false;
    // 99 counts short of 1099 is close enough.
    arm.moveMotorBy(0, 99, true, 2000);
    // One poll is enough, since the distance is already under 100 when the wait begins.
    EXPECT_EQ(protocol.log(), (Lines{"PVP 1", "TPS 1 24 1099", "PVP 1"}));
}

TEST_F(ArmMotionTest, StoredTargetsArriveWithinEachMotorsTolerance) {
    struct Case {
        std::int16_t stuckAt;
        std::int32_t tolerance;
        bool arrives;
    };
    // The motor stops 5 counts short of 700. A tolerance of 10 accepts that and one of 5 does not,
    // so the distance must be smaller than the tolerance, not equal to it.
    const Case cases[] = {{695, 10, true}, {695, 5, false}};
    for (const Case& c : cases) {
        SCOPED_TRACE(c.tolerance);
        create(5, false);
        protocol.motors[3].arrivesAtOnce = false;
        protocol.motors[3].position = c.stuckAt;
        arm.setMotorTarget(1, 1300);
        arm.setMotorTarget(3, 700);
        arm.setMotorTolerance(1, 10);
        arm.setMotorTolerance(3, c.tolerance);
        if (c.arrives) {
            arm.moveToStoredTargets(true, 1000);
            EXPECT_FALSE(motor(1).targetPending());
            EXPECT_FALSE(motor(3).targetPending());
            // One packet carries the stored targets, then all five motors are read, including the
            // three that were given no target.
            EXPECT_EQ(protocol.log(), (Lines{"P", "PVP 1", "PVP 2", "PVP 3", "PVP 4", "PVP 5"}));
        } else {
            EXPECT_THROW(arm.moveToStoredTargets(true, 20), MotorTimeoutException);
            // A target that was not reached stays pending after the timeout.
            EXPECT_TRUE(motor(3).targetPending());
        }
        // Bit numbers are motor indexes: 2 for motor 1 plus 8 for motor 3 makes 0x0A. This holds
        // for both endings, because the packet goes out before the wait.
        EXPECT_EQ(protocol.packets().front()[2], 0x0A);  // mask of motors 1 and 3
    }
}

TEST_F(ArmMotionTest, StoredTargetsNeedFiveMotors) {
    create(4, false);
    arm.setMotorTarget(0, 1000);
    // A stored target for an existing motor does not help: with four motors the call is refused
    // before sending.
    EXPECT_THROW(arm.moveToStoredTargets(true, 100), std::out_of_range);
    EXPECT_TRUE(protocol.packets().empty());
}

TEST_F(ArmMotionTest, ReadsAllPositionsInMotorOrder) {
    create(3, false);
    protocol.motors[0].position = -200;
    protocol.motors[1].position = 5;
    protocol.motors[2].position = 17000;
    EXPECT_EQ(arm.readAllEncoders(true), (std::vector<std::int32_t>{-200, 5, 17000}));

    std::vector<std::int32_t> two(2, 0);
    // The output range may be shorter than the arm. Filling stops at its end, and the returned
    // iterator tells how far it got.
    EXPECT_EQ(arm.readAllEncodersInto(two.begin(), two.end(), false), two.end());
    EXPECT_EQ(two, (std::vector<std::int32_t>{-200, 5}));
    // The first call fetched all positions with one request. The later calls pass false and are
    // answered from the values held since then, so nothing is added to the log.
    EXPECT_EQ(protocol.log(), (Lines{"N 3"}));
    EXPECT_EQ(arm.readMotorEncoder(0, false), -200);
}

TEST_F(ArmMotionTest, LongFormOfSendMotorLPassesValuesInOrder) {
    create(5, false);
    arm.sendMotorL(2, 1, -2, 3, 4, 5, 6, 7, 8, 9, 10, 11, 12, 13, 14, 15, 16, 17, 0x1234);
    // The fifteen values 3 to 17 and the closing 0x1234 each take two bytes, high byte first; -2
    // therefore shows as 0xFF 0xFE.
    ASSERT_EQ(protocol.packets().size(), 1u);
    const auto& r = protocol.packets()[0];
    EXPECT_EQ(r[1], 3);  // slave of motor 2
    EXPECT_EQ(r[4], 0xFF);
    EXPECT_EQ(r[5], 0xFE);
    for (int i = 0; i < 15; ++i) {
        // Looks at the low byte of each pair: value 3 ends at byte 7, and value 17 at byte 7 + 2 *
        // 14 = 35.
        EXPECT_EQ(r[7 + 2 * i], 3 + i) << "value " << i;
    }
    EXPECT_EQ(r[36], 0x12);
    EXPECT_EQ(r[37], 0x34);
}

TEST_F(ArmMotionTest, CallerErrorsAreRefusedBeforeAnythingIsSent) {
    struct Case {
        std::string name;
        std::function<void(CArmControl&, int)> operation;  // int: a motor index
    };
    const double nan = std::numeric_limits<double>::quiet_NaN();
    const double inf = std::numeric_limits<double>::infinity();
    // One entry for each call that takes a motor index. Their other arguments are ordinary, so the
    // index is what gets refused.
    const Case cases[] = {
        {"readMotorEncoder", [](CArmControl& a, int m) { a.readMotorEncoder(m, true); }},
        {"motorVelocityLimit", [](CArmControl& a, int m) { a.motorVelocityLimit(m); }},
        {"motorAccelerationLimit", [](CArmControl& a, int m) { a.motorAccelerationLimit(m); }},
        {"isMotorAngleInRange", [](CArmControl& a, int m) { a.isMotorAngleInRange(m, 0.1); }},
        {"moveMotorToEncoder",
         [](CArmControl& a, int m) { a.moveMotorToEncoder(m, 1000, true, 100, 100); }},
        {"moveMotorByEncoder",
         [](CArmControl& a, int m) { a.moveMotorByEncoder(m, 10, true, 100, 100); }},
        {"moveMotorBackByEncoder",
         [](CArmControl& a, int m) { a.moveMotorBackByEncoder(m, 10, true, 100, 100); }},
        {"moveMotorToDegrees",
         [](CArmControl& a, int m) { a.moveMotorToDegrees(m, 10.0, true, 100, 100); }},
        {"moveMotorToAngle", [](CArmControl& a, int m) { a.moveMotorToAngle(m, 0.1, true, 100); }},
        {"moveMotorBy", [](CArmControl& a, int m) { a.moveMotorBy(m, -10, true, 100); }},
        {"moveMotorByAngle", [](CArmControl& a, int m) { a.moveMotorByAngle(m, 0.1, true, 100); }},
        {"waitForMotor", [](CArmControl& a, int m) { a.waitForMotor(m, 1000, 100, 0, 100); }},
        {"setMotorVelocityLimit", [](CArmControl& a, int m) { a.setMotorVelocityLimit(m, 50); }},
        {"setMotorAccelerationLimit",
         [](CArmControl& a, int m) { a.setMotorAccelerationLimit(m, 5); }},
        {"holdMotor", [](CArmControl& a, int m) { a.holdMotor(m); }},
        {"activateMotor", [](CArmControl& a, int m) { a.activateMotor(m); }},
        {"deactivateMotor", [](CArmControl& a, int m) { a.deactivateMotor(m); }},
        {"setMotorTarget", [](CArmControl& a, int m) { a.setMotorTarget(m, 1000); }},
        {"setMotorTargetDegrees", [](CArmControl& a, int m) { a.setMotorTargetDegrees(m, 10.0); }},
        {"setMotorTolerance", [](CArmControl& a, int m) { a.setMotorTolerance(m, 10); }},
        {"sendMotorG", [](CArmControl& a, int m) { a.sendMotorG(m, 1, 2, 3, 4, 5, 6); }},
        {"sendMotorL",
         [](CArmControl& a, int m) {
             a.sendMotorL(m, 1, 2, {3, 4});
         }},
    };
    create(5, false);
    for (const Case& c : cases) {
        // One below the first index and one above the last: five motors have indexes 0 to 4.
        for (const int bad : {-1, 5}) {
            EXPECT_THROW(c.operation(arm, bad), std::out_of_range) << c.name << " " << bad;
        }
    }
    // Checked once after all the refusals, because a single packet from one of them would still be
    // in the list.
    EXPECT_TRUE(protocol.packets().empty());

    // A NaN or an infinity never becomes a target.
    EXPECT_THROW(arm.moveMotorByAngle(0, nan, true, 100), std::invalid_argument);
    EXPECT_THROW(arm.moveMotorByAngle(0, inf, false, 100), std::invalid_argument);
    EXPECT_THROW(arm.moveMotorByAngle(0, 1e9, false, 100), std::invalid_argument);  // > int32
    EXPECT_THROW(arm.moveMotorToAngle(0, nan, false, 100), std::invalid_argument);
    EXPECT_THROW(arm.moveMotorToDegrees(0, -inf, false, 100, 100), std::invalid_argument);
    EXPECT_THROW(arm.setMotorTargetDegrees(0, nan), std::invalid_argument);
    // The refused angle must not leave a pending target behind, or a later move to stored targets
    // would pick it up.
    EXPECT_FALSE(motor(0).targetPending());
    EXPECT_TRUE(protocol.packets().empty());
}

}  // namespace
