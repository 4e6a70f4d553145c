// orvane-sim as the Java tests and the demo use it: a process that prints
// its device on the first line, takes commands on standard input and
// removes its link however it is told to stop.

#include <gtest/gtest.h>

#include <signal.h>
#include <sys/stat.h>
#include <unistd.h>

#include <array>
#include <stdexcept>
#include <string>
#include <vector>

#include "jorvane/transport/ArmLine.h"
#include "jorvane/transport/CCdlCOM.h"
#include "jorvane/transport/CCplSerialCRC.h"
#include "support/SimProcess.h"

namespace {

using jorvane::kArmLine;
using jorvane::kMasterBusAddress;
using jorvane_test::SimProcess;

const std::string kSampleConfig = std::string(JORVANE_SAMPLE_CONFIG_DIR) + "/orvane5W.cfg";

// The process id keeps test programs running side by side apart; within one program each test
// passes a name of its own.
std::string testLink(const std::string& name) {
    return "/tmp/orvane-sim-test-" + std::to_string(::getpid()) + "-" + name;
}

bool exists(const std::string& path) {
    // lstat looks at the link itself. Once the sim has ended, stat would follow a leftover link to
    // a device that is gone and report it as missing.
    struct stat st {};
    return ::lstat(path.c_str(), &st) == 0;
}

struct Answer {
    std::array<std::uint8_t, kAnswerBufferSize> bytes{};
    std::uint8_t length = 0;
};

Answer exchange(CCplSerialCRC& protocol, std::vector<std::uint8_t> command) {
    // The protocol gets a bare pointer without a length, so the command is padded with zeros to
    // the full buffer size. It is taken by value, which leaves the caller's bytes alone.
    command.resize(kAnswerBufferSize, 0);
    Answer a;
    protocol.exchange(command.data(), a.bytes.data(), a.length);
    return a;
}

TEST(SimExecutable, ServesItsLinkTakesCommandsAndCleansUpOnSignal) {
    const std::string link = testLink("serve");
    SimProcess sim(ORVANE_SIM_PATH,
                   {"--link", link, "--motors", "6", "--sensors", "7,8,9", "--firmware", "5.40"});
    const std::string path = sim.waitForDevice();
    ASSERT_EQ(path.rfind("/dev/pts/", 0), 0U) << path;
    char target[128] = {};
    // readlink writes no terminating zero; the zeroed array and the byte held back supply it.
    ASSERT_GT(::readlink(link.c_str(), target, sizeof target - 1), 0);
    EXPECT_EQ(path, target);

    {
        CCdlCOM device(kArmLine, link);
        CCplSerialCRC protocol;
        ASSERT_TRUE(protocol.init(device, kMasterBusAddress));
        EXPECT_EQ(protocol.answerLength('X'), 181);
        Answer readings = exchange(protocol, {'E', 15});
        // Sensor values start at byte 2 of the answer: of 7, 8, 9 the first is there and the third
        // at byte 4.
        EXPECT_EQ(readings.bytes[2], 7);
        EXPECT_EQ(readings.bytes[4], 9);

        // Control commands count motors from 0, the frames from 1: position 5 is read back with
        // {'D', 6}.
        EXPECT_EQ(sim.command("position 5 -1234"), "ok");
        const Answer state = exchange(protocol, {'D', 6});
        // High byte first: -1234 arrives as FB 2E, which is 64302 unsigned and -1234 again after
        // the cast to 16 bits.
        EXPECT_EQ(static_cast<std::int16_t>((state.bytes[3] << 8) | state.bytes[4]), -1234);
        EXPECT_EQ(sim.command("sensors 0 200 201"), "ok");
        EXPECT_EQ(exchange(protocol, {'E', 15}).bytes[3], 201);
        EXPECT_EQ(sim.command("crash 2"), "ok");
        EXPECT_EQ(exchange(protocol, {'D', 3}).bytes[2], 40);
        // Empties the log so that the Z exchange is the first entry the log command prints.
        EXPECT_EQ(sim.command("clearlog"), "ok");
        exchange(protocol, {'Z'});
        EXPECT_EQ(sim.command("log"), "5A  Z echo -> 7A E3 81");  // 'z' and its CRC
        // The log command answers with its entries and then "ok". That second line must be read
        // here, or the next command would take it for its own answer.
        EXPECT_EQ(sim.readLine(), "ok");
        // Six motors end at index 5. The refusal leaves the sim running, as the next command
        // shows.
        EXPECT_EQ(sim.command("crash 9").rfind("error:", 0), 0U);
        EXPECT_EQ(sim.command("launch").rfind("error:", 0), 0U);
    }
    EXPECT_EQ(sim.terminate(SIGTERM), 0);
    EXPECT_FALSE(exists(link));
}

// A closed terminal (SIGHUP) and Ctrl-C end it as SIGTERM does: nothing
// left behind at the link.
TEST(SimExecutable, EveryStopSignalRemovesTheLink) {
    for (const int signal : {SIGTERM, SIGHUP, SIGINT}) {
        const std::string link = testLink("signal-" + std::to_string(signal));
        SimProcess sim(ORVANE_SIM_PATH, {"--link", link});
        // The link is looked for only after the device line, which tells that the sim is up.
        sim.waitForDevice();
        ASSERT_TRUE(exists(link)) << signal;
        // Zero means the sim caught the signal and left by itself; a death by SIGTERM would give
        // 128 + 15 = 143.
        EXPECT_EQ(sim.terminate(signal), 0) << signal;
        EXPECT_FALSE(exists(link)) << signal;
    }
}

TEST(SimExecutable, RefusesBadFlagsWithUsage) {
    // The first element spells out its type because the compiler cannot deduce one from nested
    // braces alone; the others follow it.
    for (const std::vector<std::string>& args : {std::vector<std::string>{"--motors", "0"},
                                                 {"--kind", "other"},
                                                 {"--fault", "melt"},
                                                 {"--stops", "5:1,0:1,0:1,0:1,0:1"},
                                                 {"--frobnicate"}}) {
        SimProcess sim(ORVANE_SIM_PATH, args);
        EXPECT_EQ(sim.readLine(), "") << args[0];
        // Signal 0 delivers nothing, so this only waits for the sim to end on its own and gives
        // its exit code.
        EXPECT_EQ(sim.terminate(0), 2) << args[0];
        EXPECT_NE(sim.errors().find("usage: orvane-sim"), std::string::npos) << args[0];
    }
}

// A configuration that cannot be read is no mistake in the flags: the cause
// alone, which the launcher hands on.
TEST(SimExecutable, AMissingConfigurationIsNamedWithoutTheUsage) {
    const std::string missing = testLink("missing.cfg");
    SimProcess sim(ORVANE_SIM_PATH, {"--config", missing});
    try {
        sim.waitForDevice();
        FAIL() << "started without its configuration";
    } catch (const std::runtime_error& e) {
        // waitForDevice() puts its own opening before the cause, which it cuts from the sim's
        // first prefixed error line.
        EXPECT_EQ(std::string(e.what()),
                  "orvane-sim did not start: Cannot open configuration file '" + missing + "'");
    }
    EXPECT_EQ(sim.terminate(0), 2);
    // The exit code is 2 as for bad flags; the absent usage text is what tells the two apart.
    EXPECT_EQ(sim.errors().find("usage:"), std::string::npos) << sim.errors();
}

TEST(SimExecutable, TheViewIsThereOrSaysItWasNotBuilt) {
    SimProcess sim(ORVANE_SIM_PATH, {"--config", kSampleConfig, "--view"});
    if (ORVANE_SIM_HAS_VIEW) {
        sim.waitForDevice();
        // The view's address is the second line, after the device. Only its start is compared, as
        // the port is left open.
        EXPECT_EQ(sim.readLine().rfind("view: http://127.0.0.1:", 0), 0U);
        EXPECT_EQ(sim.terminate(SIGTERM), 0);
    } else {
        EXPECT_EQ(sim.readLine(), "");
        // A build without the view exits with 1, not with the 2 of bad flags.
        EXPECT_EQ(sim.terminate(0), 1);
        EXPECT_NE(sim.errors().find("built without the view"), std::string::npos) << sim.errors();
    }
}

}  // namespace
