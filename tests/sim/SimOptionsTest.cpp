/*
 * Checks the three ways in which text steers the simulator: fault rules read by parseFault, flags
 * turned into a setup by parseOptions, and control lines that runControlCommand applies to a
 * living VirtualArm. Bad rules and flags throw std::invalid_argument, while a bad control line is
 * answered with a text that starts with "error: ". A setup is examined again when the VirtualArm
 * is built from it, so a refusal of flags may come from either step.
 */
#include <gtest/gtest.h>

#include <stdexcept>
#include <string>
#include <vector>

#include "sim/SimOptions.h"

namespace {

using orvsim::FaultKind;
using orvsim::FaultRule;

TEST(SimOptions, ReadsFaultFlags) {
    struct Case {
        const char* text;
        FaultKind kind;
        int code;
        int count;
        double probability;
    };
    // The fields are kind, code, count and probability, and those after the kind may be left out.
    // A missing code or "any" becomes -1, a missing probability 1.0 and a missing count 1, except
    // for silent, where it is -1. A code may be a letter, hexadecimal or decimal: D, 0x45, 197.
    const Case cases[] = {
        {"drop", FaultKind::kDrop, -1, 1, 1.0},
        {"crc:D:2", FaultKind::kCorruptCrc, 'D', 2, 1.0},
        {"truncate:0x45:-1:0.25", FaultKind::kTruncate, 0x45, -1, 0.25},
        {"late:any:3", FaultKind::kLate, -1, 3, 1.0},
        {"garbage:197", FaultKind::kGarbage, 197, 1, 1.0},
        {"silent", FaultKind::kSilent, -1, -1, 1.0},
    };
    for (const Case& c : cases) {
        const FaultRule rule = orvsim::parseFault(c.text);
        EXPECT_EQ(rule.kind, c.kind) << c.text;
        EXPECT_EQ(rule.code, c.code) << c.text;
        EXPECT_EQ(rule.count, c.count) << c.text;
        EXPECT_DOUBLE_EQ(rule.probability, c.probability) << c.text;
    }
    // In order: an unknown kind, a count of zero, a code too large for a byte, a probability above
    // 1 and one field too many.
    for (const char* bad : {"melt", "drop:D:0", "drop:300", "crc:D:1:1.5", "drop:D:1:0.5:x"}) {
        EXPECT_THROW(orvsim::parseFault(bad), std::invalid_argument) << bad;
    }
}

TEST(SimOptions, BuildsTheArmFromFlags) {
    // Lists go by position: the third slave ID, stop pair and start value all belong to motor 2.
    // Each list has as many entries as there are motors.
    const orvsim::SimOptions options =
        orvsim::parseOptions({"--motors",     "3",       "--slave-ids",   "4,5,9",
                              "--sensor-ids", "15,16",   "--stops",       "-100:100,-200:200,0:300",
                              "--start",      "0,10,20", "--firmware",    "3.7",
                              "--kind",       "classic", "--sensors",     "1,2",
                              "--fault",      "drop:Z",  "--time-factor", "2.5"});
    const orvsim::ArmSetup& s = options.setup;
    ASSERT_EQ(s.motors.size(), 3U);
    EXPECT_EQ(s.motors[2].slaveId, 9);
    EXPECT_EQ(s.motors[1].lowerStop, -200);
    EXPECT_EQ(s.motors[2].upperStop, 300);
    EXPECT_EQ(s.motors[2].startPosition, 20);
    ASSERT_EQ(s.sensorControllers.size(), 2U);
    EXPECT_EQ(s.sensorControllers[1].controllerId, 16);
    // The values of --sensors fill the readings of the first controller in order, so the second
    // value lands at index 1.
    EXPECT_EQ(s.sensorControllers[0].readings[1], 2);
    EXPECT_EQ(s.firmwareVersion, 3);
    EXPECT_EQ(s.firmwareRevision, 7);
    EXPECT_EQ(s.kind, orvsim::MotorKind::kClassic);
    EXPECT_DOUBLE_EQ(s.timeFactor, 2.5);
    ASSERT_EQ(options.faults.size(), 1U);
    EXPECT_EQ(options.faults[0].code, 'Z');

    // Among these are too many motors, fewer IDs than motors, a repeated ID, a lower stop above
    // its upper one, readings without a controller, a firmware version without a revision and a
    // flag without its value.
    for (const std::vector<std::string>& bad :
         std::vector<std::vector<std::string>>{{"--motors", "13"},
                                               {"--motors", "2", "--slave-ids", "1"},
                                               {"--slave-ids", "1,1,2,3,4"},
                                               {"--stops", "1:0,0:1,0:1,0:1,0:1"},
                                               {"--sensor-ids", "none", "--sensors", "1"},
                                               {"--time-factor", "0"},
                                               {"--firmware", "4"},
                                               {"--link"}}) {
        // Parsing and building stand in one block, so the test passes whichever of the two throws.
        EXPECT_THROW(
            {
                const orvsim::SimOptions o = orvsim::parseOptions(bad);
                orvsim::VirtualArm arm(o.setup);  // duplicate IDs are refused here
            },
            std::invalid_argument)
            << bad[0];
    }
}

TEST(SimOptions, ControlCommandsChangeTheArm) {
    orvsim::VirtualArm arm(orvsim::ArmSetup::arm(5));
    bool quit = false;
    EXPECT_EQ(orvsim::runControlCommand(arm, "position 1 -500", quit), "ok");
    // Control lines address motors by index from 0, the same index that arm.motor takes.
    EXPECT_EQ(arm.motor(1).encoder, -500);
    EXPECT_EQ(orvsim::runControlCommand(arm, "crash 3", quit), "ok");
    EXPECT_EQ(arm.motor(3).status, orvsim::kStatusCrashed);
    EXPECT_EQ(orvsim::runControlCommand(arm, "obstacle 0 250", quit), "ok");
    EXPECT_EQ(orvsim::runControlCommand(arm, "object 0 3000 180", quit), "ok");
    const std::string status = orvsim::runControlCommand(arm, "status", quit);
    // Motor 1 appears with slave ID 2, because the default IDs start at 1, and with the position
    // set above.
    EXPECT_NE(status.find("motor 1 slave 2 status 88 encoder -500"), std::string::npos) << status;
    for (const char* bad : {"position 7 0", "crash", "fault melt", "timefactor -1", "teleport 1"}) {
        EXPECT_EQ(orvsim::runControlCommand(arm, bad, quit).rfind("error: ", 0), 0U) << bad;
    }
    // The flag is shared by all the calls above, so this shows that neither valid commands nor
    // errors set it.
    EXPECT_FALSE(quit);
    EXPECT_EQ(orvsim::runControlCommand(arm, "quit", quit), "ok");
    EXPECT_TRUE(quit);
}

}  // namespace
