/*
 * Sets up a CArmControl on an in-memory protocol, so that tests can check the exact commands the
 * arm sends without a simulator or real time. A test calls create() first, which sizes the fake's
 * motors, builds the arm from descriptions, gives the motors identical records and empties the
 * log. After that the test works through arm or motor() and reads the result with logOf() or from
 * the protocol.
 */
#pragma once

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "arm/FakeArmProtocol.h"
#include "jorvane/arm/CArmControl.h"

// An arm object created over the fake protocol, every motor with the same
// configured records: range 500 to 17688 counts, calibration order = index,
// search towards rising counts, encoderOffset 500, encoderPositionAfter 1000.
class FakeArmFixture : public ::testing::Test {
protected:
    // Fills both the classic and the "_nmp" fields, so one record serves either kind of arm and a
    // test can tell by the values which set was sent.
    static MotorScp configuredScp() {
        MotorScp scp;
        scp.maxppwm = 60;
        scp.maxnpwm = 61;
        scp.kP = 10;
        scp.kI = 4;
        scp.kD = 12;
        scp.kARW = 10;
        scp.kP_speed = 5;
        scp.kI_speed = 2;
        scp.kD_speed = 1;
        scp.maxppwm_nmp = 100;
        scp.maxnpwm_nmp = 90;
        scp.kspeed_nmp = 20;
        scp.kpos_nmp = 10;
        scp.kI_nmp = 5;
        scp.crash_limit_nmp = 800;
        scp.crash_limit_lin_nmp = 300;
        return scp;
    }

    static MotorDyl configuredDyl() {
        MotorDyl dyl;
        dyl.maxaccel = 5;
        dyl.maxdecel = 5;
        dyl.maxpspeed = 50;
        dyl.maxnspeed = 45;
        dyl.maxcurr = 10;
        dyl.maxaccel_nmp = 2;
        dyl.maxpspeed_nmp = 80;
        dyl.maxnspeed_nmp = 70;
        dyl.maxcurr_nmp = 30;
        return dyl;
    }

    void create(int motorCount, bool nmp) {
        // The fake's motors and kind must be in place before the arm is created, because the arm
        // learns the kind by probing through this protocol.
        protocol.motors.assign(static_cast<std::size_t>(motorCount), FakeArmProtocol::Motor{});
        protocol.nmp = nmp;
        GeneralDescription general;
        general.modelName = "Orvane5W";
        MotorGroup motors;
        motors.count = static_cast<std::int16_t>(motorCount);
        for (int i = 0; i < motorCount; ++i) {
            motors.slaveIds.push_back(static_cast<std::uint8_t>(i + 1));
        }
        ASSERT_TRUE(arm.createFromDescriptions(general, motors, SensorControllerGroup{},
                                               EffectorDescription{}, protocol));
        ASSERT_EQ(arm.motorCount(), motorCount);
        for (int i = 0; i < motorCount; ++i) {
            CMotBase& m = motor(i);
            ASSERT_EQ(m.nmp(), nmp);
            // A span of 3.0 rad at 36000 counts per turn is about 17188 counts; added to the
            // offset of 500 this gives the upper end of 17688.
            m.setInitialParameters(0.0, 3.0, 36000, 500, -1);
            m.setCalibrationParameters(true, static_cast<std::int16_t>(i), 0, MCF_ON, 1000);
            m.setScp(configuredScp());
            m.setDyl(configuredDyl());
        }
        protocol.clear();
    }

    CMotBase& motor(int i) { return arm.robotBase().motor(i); }

    // The fake's log, only the lines about one slave.
    std::vector<std::string> logOf(int slave) const {
        std::vector<std::string> lines;
        const std::string tag = " " + std::to_string(slave);
        for (const std::string& line : protocol.log()) {
            // Only the number after the first space is compared, so later parameters cannot match.
            // It must be followed by a space or the line's end, otherwise slave 1 would also pick
            // up slave 10.
            const auto space = line.find(' ');
            if (space != std::string::npos && line.compare(space, tag.size(), tag) == 0 &&
                (line.size() == space + tag.size() || line[space + tag.size()] == ' ')) {
                lines.push_back(line);
            }
        }
        return lines;
    }

    // Declared before the arm, which borrows it.
    FakeArmProtocol protocol;
    CArmControl arm;
};
