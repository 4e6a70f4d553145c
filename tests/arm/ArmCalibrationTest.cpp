/*
 * Runs the search for a motor's mechanical stop, and the calibration built on it, against a fake
 * protocol that logs each request as a line of text. A test creates an arm with a motor count and
 * an nmp flag, scripts the velocities its motors will report, runs the operation and compares the
 * log with the expected sequence. The scripted velocities are what ends a search: a lone -100 ends
 * it at the first reading. Besides the log, the tests check the calibrated flags and that the
 * motors' own parameter records keep their configured values.
 */
#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <stdexcept>
#include <string>
#include <utility>
#include <vector>

#include "arm/FakeArmFixture.h"
#include "jorvane/common/Exception.h"

namespace {

using Lines = std::vector<std::string>;
using Clock = std::chrono::steady_clock;

class ArmCalibrationTest : public FakeArmFixture {};

// Compares whole lines, so "PVP 1" does not count a request to a motor whose number merely starts
// with 1.
int countOf(const Lines& lines, const std::string& line) {
    return static_cast<int>(std::count(lines.begin(), lines.end(), line));
}

// The wait ends when a reading and the one before it add up to zero, with 100 standing in before
// the first. For {0, 7, -7} the sums are 100, 7 and 0, so three reads; for {100, -100, 0} they are
// 200 and 0, so the third value is never read.
TEST_F(ArmCalibrationTest, StandstillNeedsTwoConsecutiveVelocitiesAddingUpToZero) {
    struct Case {
        std::vector<std::int16_t> velocities;
        int expectedReads;
    };
    const Case cases[] = {
        {{-100}, 1},  // counted against the 100 before the first reading
        {{0, 0}, 2},     {{5, -5}, 2},        {{3, 0, 0}, 3},  // 3 + 0 is not zero
        {{0, 7, -7}, 3}, {{100, -100, 0}, 2},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(::testing::PrintToString(c.velocities));
        create(5, false);
        protocol.motors[0].velocities.assign(c.velocities.begin(), c.velocities.end());
        // n readings have n - 1 pauses between them, so three must take at least 580 ms; counting
        // 290 instead of 300 ms per pause leaves some slack for timing.
        const auto start = Clock::now();
        arm.findMechanicalStop(0, 0, configuredScp(), configuredDyl());
        const auto elapsed = Clock::now() - start;

        EXPECT_EQ(countOf(logOf(1), "PVP 1"), c.expectedReads);
        // Readings are 300 ms apart.
        EXPECT_GE(elapsed, std::chrono::milliseconds(290 * (c.expectedReads - 1)));
        // The search finishes by declaring the place where the motor stopped as position 0.
        EXPECT_EQ(logOf(1).back(), "APS 1 8 0");
    }
}

TEST_F(ArmCalibrationTest, SearchDeclaresOneEndOfTheRangeAndTargetsTheOther) {
    struct Case {
        std::int32_t dir;
        std::vector<std::uint8_t> declared;
        std::vector<std::uint8_t> target;
    };
    // The last two bytes are a signed 16-bit position, high byte first: 0x86E8 is -31000 and
    // 0x7D00 is 32000, the values other tests see in the log as APS and TPS. Direction 1 swaps the
    // signs, so the motor can travel nearly the whole 16-bit range either way before it meets its
    // stop.
    const Case cases[] = {
        {0, {0x43, 0x82, 0x08, 0x86, 0xE8}, {0x43, 0x02, 0x18, 0x7D, 0x00}},
        {1, {0x43, 0x82, 0x08, 0x79, 0x18}, {0x43, 0x02, 0x18, 0x83, 0x00}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.dir);
        create(5, false);
        protocol.motors[1].velocities = {-100};
        arm.findMechanicalStop(1, c.dir, configuredScp(), configuredDyl());

        std::vector<std::vector<std::uint8_t>> positionCommands;
        for (const auto& request : protocol.packets()) {
            // The search also sends parameter requests; only position commands, whose first byte
            // is 0x43, matter here.
            if (request[0] == 'C') {
                positionCommands.push_back(request);
            }
        }
        // The order counts: the position must be declared before the target is sent, or the
        // distance to travel would depend on where the motor happened to be.
        const std::vector<std::vector<std::uint8_t>> expected = {c.declared,
                                                                 c.target,
                                                                 {0x43, 0x82, 0x08, 0x00, 0x00}};
        EXPECT_EQ(positionCommands, expected);
    }
}

TEST_F(ArmCalibrationTest, OnlyNmpMotorsOfASixMotorArmGetTheSearchSettings) {
    const Lines writesRecords = {"SCP 1",          "V 1 1",          "DYL 1", "V 1 2",
                                 "APS 1 8 -31000", "TPS 1 24 32000", "PVP 1", "APS 1 8 0"};
    // The same six S requests go out before and after the search. In between, the PWM limits drop
    // from 100 and 90 to 50 and 50, the acceleration from 2 to 1 and the speeds from 80 and 70 to
    // 25 and 25; gains and crash limits are equal both times.
    const Lines searchSettings = {
        "S 1 2 50 50 0", "S 1 1 20 10 5", "S 1 5 3 32 0", "S 1 6 1 44 0", "S 1 4 1 0 0",
        "S 1 3 25 25 0", "APS 1 8 -31000", "TPS 1 24 32000", "PVP 1", "APS 1 8 0",
        // restored: configured PWM limits, gains, crash limits, acceleration, speeds
        "S 1 2 100 90 0", "S 1 1 20 10 5", "S 1 5 3 32 0", "S 1 6 1 44 0", "S 1 4 2 0 0",
        "S 1 3 80 70 0"};
    struct Case {
        int motors;
        bool nmp;
        const Lines* expected;
    };
    // Neither six motors nor the nmp flag is enough alone; the three other combinations write the
    // SCP and DYL records instead.
    const Case cases[] = {
        {5, false, &writesRecords},
        {5, true, &writesRecords},
        {6, false, &writesRecords},
        {6, true, &searchSettings},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(std::to_string(c.motors) + (c.nmp ? " nmp" : " classic"));
        create(c.motors, c.nmp);
        protocol.motors[0].velocities = {-100};
        // The motor's own records, which the search settings overwrite: the
        // restore must still send the configured values.
        arm.findMechanicalStop(0, 0, motor(0).scp(), motor(0).dyl());

        // Compares the whole log, so an extra, missing or reordered request fails the case.
        EXPECT_EQ(protocol.log(), *c.expected);
        EXPECT_EQ(motor(0).scp().maxppwm_nmp, 100);
        EXPECT_EQ(motor(0).dyl().maxpspeed_nmp, 80);
        EXPECT_EQ(motor(0).dyl().maxaccel_nmp, 2);
    }
}

// A stop search cut short leaves its motor neither at the search limits nor
// driving on towards its far target once the limits are back.
TEST_F(ArmCalibrationTest, ASearchEndedByAnExceptionHoldsTheMotorAndRestoresItsSettings) {
    const Lines expected = {"S 1 2 50 50 0", "S 1 1 20 10 5", "S 1 5 3 32 0", "S 1 6 1 44 0",
                            "S 1 4 1 0 0", "S 1 3 25 25 0", "APS 1 8 -31000", "TPS 1 24 32000",
                            "PVP 1",
                            // held where it stands, then the configured settings
                            "PVP 1", "TPS 1 8 -31000", "S 1 2 100 90 0", "S 1 1 20 10 5",
                            "S 1 5 3 32 0", "S 1 6 1 44 0", "S 1 4 2 0 0", "S 1 3 80 70 0"};
    for (const bool cancelled : {true, false}) {
        SCOPED_TRACE(cancelled ? "wait cancelled" : "line lost for a while");
        create(6, true);
        // Keeps the motor at the declared -31000 instead of at its far target, which is why the
        // expected hold command is "TPS 1 8 -31000".
        protocol.motors[0].arrivesAtOnce = false;
        if (cancelled) {
            arm.setCancelCheck([] { return true; });
            EXPECT_THROW(arm.findMechanicalStop(0, 0, motor(0).scp(), motor(0).dyl()),
                         WaitCancelledException);
            // Takes the check that always cancels off the arm again before the next case uses it.
            arm.setCancelCheck({});
        } else {
            // Just one read is lost, so the second PVP, which fetches the position to hold,
            // succeeds.
            protocol.motors[0].lostReads = {true};  // the standstill wait's first read
            EXPECT_THROW(arm.findMechanicalStop(0, 0, motor(0).scp(), motor(0).dyl()),
                         ReadNotCompleteException);
        }
        // Both ways of ending the search must lead to the same clean-up requests.
        EXPECT_EQ(protocol.log(), expected);
        EXPECT_EQ(motor(0).scp().maxppwm_nmp, 100);
        EXPECT_EQ(motor(0).dyl().maxpspeed_nmp, 80);
        EXPECT_EQ(motor(0).dyl().maxaccel_nmp, 2);
    }
}

TEST_F(ArmCalibrationTest, MotorsAreCalibratedInTheirConfiguredOrder) {
    struct Case {
        std::string name;
        std::vector<std::int16_t> orders;
        std::vector<bool> enabled;
        std::vector<int> searchedSlaves;
        std::vector<bool> calibrated;
    };
    // orders[i] is the turn of motor i, while searchedSlaves holds slave numbers, one higher than
    // the index: orders 1 0 2 search slave 2 first. When two motors share a turn the lower index
    // gets it and the other stays uncalibrated, as does one whose turn lies beyond the motor
    // count. A disabled motor is not searched but still ends up marked calibrated.
    const Case cases[] = {
        {"orders 1 0 2", {1, 0, 2}, {true, true, true}, {2, 1, 3}, {true, true, true}},
        {"repeated order", {0, 0, 1}, {true, true, true}, {1, 3}, {true, false, true}},
        {"order beyond count", {0, 5, 1}, {true, true, true}, {1, 3}, {true, false, true}},
        {"disabled motor", {0, 1, 2}, {true, false, true}, {1, 3}, {true, true, true}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        create(3, false);
        for (int i = 0; i < 3; ++i) {
            motor(i).setCalibrationParameters(c.enabled[i], c.orders[i], 0, MCF_ON, 1000);
            protocol.motors[i].velocities = {-100};
        }
        arm.calibrateAllMotors();

        const Lines log = protocol.log();
        // Before the first search each motor gets one position command, in index order whatever
        // the calibration order.
        const Lines everyMotorOn(log.begin(), log.begin() + 3);
        EXPECT_EQ(everyMotorOn, (Lines{"APS 1 24 0", "APS 2 24 0", "APS 3 24 0"}));
        std::vector<int> searched;
        for (const std::string& line : log) {
            // On an arm without the nmp flag a search writes the SCP record once, so these lines
            // give the searched slaves in order.
            if (line.rfind("SCP ", 0) == 0) {
                searched.push_back(std::stoi(line.substr(4)));
            }
        }
        EXPECT_EQ(searched, c.searchedSlaves);
        for (int i = 0; i < 3; ++i) {
            EXPECT_EQ(motor(i).calibration().calibrated, c.calibrated[i]) << "motor " << i;
        }
    }
}

TEST_F(ArmCalibrationTest, CalibratedMotorDeclaresItsOffsetAtTheStopAndMovesAway) {
    create(5, false);
    motor(2).setCalibrationParameters(true, 2, 1, MCF_FREEZE, 1200);
    protocol.motors[2].velocities = {-100};
    arm.calibrateMotor(2, motor(2).calibration(), configuredScp(), configuredDyl());

    // Direction 1 declares 31000 and drives towards -32000. After the stop is declared 0, the
    // motor's offset, 500, is declared there, and the motor then moves to the 1200 given above.
    const Lines expected = {"SCP 3",         "V 3 1",           "DYL 3", "V 3 2",
                            "APS 3 8 31000", "TPS 3 24 -32000", "PVP 3", "APS 3 8 0",
                            "APS 3 8 500",   "TPS 3 24 1200",   "PVP 3"};
    EXPECT_EQ(protocol.log(), expected);
    EXPECT_EQ(motor(2).scp().kP, configuredScp().kP);
}

TEST_F(ArmCalibrationTest, FailingMotorStaysUncalibratedAndEndsTheRun) {
    create(3, false);
    motor(1).setCalibrationParameters(true, 1, 0, MCF_ON, 99999);  // outside its range
    for (auto& m : protocol.motors) {
        m.velocities = {-100};
    }
    // The exception leaves the run at motor 1: motor 0 keeps its finished calibration and motor 2
    // is not searched, so its log holds just the command from the start of the run.
    EXPECT_THROW(arm.calibrateAllMotors(), MotorOutOfRangeException);
    EXPECT_TRUE(motor(0).calibration().calibrated);
    EXPECT_FALSE(motor(1).calibration().calibrated);
    EXPECT_FALSE(motor(2).calibration().calibrated);
    EXPECT_TRUE(logOf(3) == (Lines{"APS 3 24 0"}));
}

TEST_F(ArmCalibrationTest, ProgressHearsEachMotorsStepsInCalibrationOrder) {
    create(3, false);
    const std::int16_t orders[] = {1, 0, 2};
    for (int i = 0; i < 3; ++i) {
        motor(i).setCalibrationParameters(i != 2, orders[i], 0, MCF_ON, 1000);
        protocol.motors[i].velocities = {-100};
    }
    using Step = CArmControl::CalibrationStep;
    std::vector<std::pair<int, Step>> heard;
    arm.calibrateAllMotors([&](int m, Step step) { heard.emplace_back(m, step); });
    // The callback gets motor indexes, not slave numbers. Orders 1 0 2 put motor 1 first, and the
    // disabled motor 2 reports a single kSkipped in its turn.
    const std::vector<std::pair<int, Step>> expected = {
        {1, Step::kSearchingStop}, {1, Step::kMovingToStart}, {1, Step::kDone},
        {0, Step::kSearchingStop}, {0, Step::kMovingToStart}, {0, Step::kDone},
        {2, Step::kSkipped}};
    EXPECT_EQ(heard, expected);
}

// Every position is declared 0 when a run starts, so a repeated run that
// fails leaves the motors after the failing one uncalibrated too.
TEST_F(ArmCalibrationTest, ARepeatedRunThatFailsLeavesNoStaleCalibration) {
    create(3, false);
    for (int i = 0; i < 3; ++i) {
        motor(i).setCalibrationParameters(true, static_cast<std::int16_t>(i), 0, MCF_ON, 1000);
        protocol.motors[i].velocities = {-100};
    }
    arm.calibrateAllMotors();
    // Without a calibrated motor 2 to begin with, the last check below would pass even if the
    // failing run left old flags standing.
    ASSERT_TRUE(motor(2).calibration().calibrated);

    motor(1).setCalibrationParameters(true, 1, 0, MCF_ON, 99999);  // outside its range
    EXPECT_THROW(arm.calibrateAllMotors(), MotorOutOfRangeException);
    EXPECT_TRUE(motor(0).calibration().calibrated);
    EXPECT_FALSE(motor(1).calibration().calibrated);
    EXPECT_FALSE(motor(2).calibration().calibrated);
}

TEST_F(ArmCalibrationTest, RefusesBadMotorOrDirectionBeforeSending) {
    create(5, false);
    // Motor 2 exists, so the direction 2 alone causes this refusal; index 5 is one past the end of
    // a five-motor arm.
    EXPECT_THROW(arm.findMechanicalStop(2, 2, configuredScp(), configuredDyl()),
                 std::invalid_argument);
    EXPECT_THROW(arm.findMechanicalStop(5, 0, configuredScp(), configuredDyl()), std::out_of_range);
    EXPECT_THROW(arm.calibrateMotor(-1, motor(0).calibration(), configuredScp(), configuredDyl()),
                 std::out_of_range);
    EXPECT_TRUE(protocol.packets().empty());
}

}  // namespace
