/*
 * Checks how command-line arguments become a ServeOptions value and which node names are accepted.
 * Nearly every case goes through the local parse helper, which hands a list of arguments to
 * parseServeOptions and returns the result, so a refusal surfaces as std::invalid_argument. The
 * last test leaves the parser out and checks isValidRosName and sanitisedRosName directly. The
 * tests share no state and can run in any order.
 */
#include <gtest/gtest.h>

#include <stdexcept>
#include <string>
#include <vector>

#include "ServeOptions.h"

namespace jorvane::serve {
namespace {

// Drops the help text, so a test that has to read it calls parseServeOptions itself.
ServeOptions parse(const std::vector<std::string>& args) {
    std::string help;
    return parseServeOptions(args, help);
}

TEST(ServeOptions, DefaultsAreReadOnlyDomainZeroEveryPollAndTheHostName) {
    const ServeOptions o = parse({"--port", "3"});
    EXPECT_EQ(o.port, 3);
    EXPECT_FALSE(o.acceptCommands);
    EXPECT_EQ(o.domain, 0);
    EXPECT_EQ(o.rate, 0.0);
    EXPECT_EQ(o.configFile, "orvane5W.cfg");
    // The default name comes from the machine, so it is compared with defaultNodeName() and then
    // checked for validity instead of against a fixed text.
    EXPECT_EQ(o.name, defaultNodeName());
    EXPECT_TRUE(isValidRosName(o.name)) << o.name;
    EXPECT_FALSE(o.network);  // loopback only
    EXPECT_EQ(o.viewPort, -1);
    EXPECT_EQ(o.record, "");
}

TEST(ServeOptions, TakesEveryOption) {
    const ServeOptions o = parse({"--device", "/dev/ttyUSB0", "--config", "a.cfg", "--domain", "7",
                                  "--name", "/lab/arm1", "--rate", "50", "--accept-commands",
                                  "--calibrate", "--metres-per-unit", "1"});
    // The port is optional: naming a device leaves it empty, which differs from port 0.
    EXPECT_FALSE(o.port);
    EXPECT_EQ(o.device, "/dev/ttyUSB0");
    EXPECT_EQ(o.configFile, "a.cfg");
    EXPECT_EQ(o.domain, 7);
    EXPECT_EQ(o.name, "lab/arm1");  // the leading '/' of a ROS 2 namespace is dropped
    EXPECT_EQ(o.rate, 50.0);
    EXPECT_TRUE(o.acceptCommands);
    EXPECT_TRUE(o.calibrate);
    EXPECT_EQ(o.metresPerUnit, 1.0);

    const ServeOptions seen = parse({"--port", "1", "--network", "--view", "--record", "m.csv"});
    EXPECT_TRUE(seen.network);
    EXPECT_EQ(seen.viewPort, 0);  // --view alone: any free port
    EXPECT_EQ(seen.record, "m.csv");
    const ServeOptions elsewhere = parse({"--port", "1", "--view-address", "0.0.0.0"});
    EXPECT_EQ(elsewhere.viewPort, 0);  // an address asks for the view
    EXPECT_EQ(elsewhere.viewAddress, "0.0.0.0");
}

// Each list breaks one rule, and apart from the first two holds a valid --port 1 or a bad port
// alone, so the refusal can't come from a missing line.
TEST(ServeOptions, RefusesBadOptionsWithAMessage) {
    const std::vector<std::vector<std::string>> cases = {
        {},                                     // no line
        {"--port", "1", "--device", "/dev/x"},  // both
        {"--port", "10"},
        {"--port", "1", "--domain", "233"},  // beyond the RTPS port range
        {"--port", "1", "--domain", "-1"},
        {"--port", "1", "--name", "1arm"},
        {"--port", "1", "--name", "arm-1"},
        {"--port", "1", "--name", "lab//arm"},
        {"--port", "1", "--name", "lab/"},
        {"--port", "1", "--rate", "-5"},
        {"--port", "1", "--metres-per-unit", "0"},
        {"--port", "1", "--frobnicate"},
        {"--port", "1", "--view", "70000"},
    };
    for (const auto& args : cases) {
        std::string joined;
        for (const std::string& a : args) {
            joined += a + " ";
        }
        // The joined arguments are printed on failure, since the loop would otherwise not show
        // which list was accepted.
        EXPECT_THROW(parse(args), std::invalid_argument) << joined;
    }
}

TEST(ServeOptions, TheRosReleaseSetsTheGraphsGidSize) {
    EXPECT_EQ(parse({"--port", "1"}).gidSize, 16U);
    EXPECT_EQ(parse({"--port", "1"}).rosDistro, "jazzy");
    struct Case {
        const char* distro;
        std::size_t gidSize;
    };
    // The two older releases expect 24 bytes and the later three 16; an unknown release has to
    // throw, not fall back to a default.
    for (const Case& c : {Case{"foxy", 24}, Case{"humble", 24}, Case{"iron", 16}, Case{"jazzy", 16},
                          Case{"rolling", 16}}) {
        EXPECT_EQ(parse({"--port", "1", "--ros-distro", c.distro}).gidSize, c.gidSize) << c.distro;
    }
    EXPECT_THROW(parse({"--port", "1", "--ros-distro", "melodic"}), std::invalid_argument);
}

TEST(ServeOptions, HelpIsNotAnError) {
    std::string help;
    EXPECT_TRUE(parseServeOptions({"--help"}, help).help);
    EXPECT_NE(help.find("--accept-commands"), std::string::npos);
    EXPECT_NE(help.find("DDS Security"), std::string::npos);
}

TEST(RosNames, ValidNamesAndHostNamesMadeValid) {
    for (const char* good : {"arm1", "Arm_1", "_arm", "lab/arm1", "a/b/c"}) {
        EXPECT_TRUE(isValidRosName(good)) << good;
    }
    for (const char* bad : {"", "1arm", "arm-1", "arm.1", "/arm", "arm/", "a//b", "a/1b", "ä"}) {
        EXPECT_FALSE(isValidRosName(bad)) << bad;
    }
    struct Case {
        const char* host;
        const char* name;
    };
    // The expected names show the rules: a run of invalid characters becomes one underscore
    // ("a..b" gives "a_b"), a trailing one is dropped, a leading digit gets "arm_" in front, and a
    // name with nothing left becomes "arm".
    for (const Case& c :
         {Case{"lab-pc.local", "lab_pc_local"}, Case{"3d-printer", "arm_3d_printer"},
          Case{"--", "arm"}, Case{"", "arm"}, Case{"Arm_1", "Arm_1"}, Case{"a..b", "a_b"},
          Case{"bench-\xc3\xa4", "bench"}}) {
        EXPECT_EQ(sanitisedRosName(c.host), c.name) << c.host;
        EXPECT_TRUE(isValidRosName(sanitisedRosName(c.host))) << c.host;
    }
}

}  // namespace
}  // namespace jorvane::serve
