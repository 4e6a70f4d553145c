/*
 * Checks how the simulator's command line is parsed for the view, recording and replay options.
 * Both tests walk a table of argument lists through parseOptions: the first compares the resulting
 * fields, the second expects std::invalid_argument with a telling message. No arm or server is
 * started here.
 */
#include <gtest/gtest.h>

#include <stdexcept>
#include <string>
#include <vector>

#include "sim/SimOptions.h"

namespace {

const std::string kConfig = std::string(JORVANE_SAMPLE_CONFIG_DIR) + "/orvane5W.cfg";

TEST(SimViewOptionsTest, ViewRecordAndReplayFlags) {
    struct Case {
        std::vector<std::string> args;
        bool view;
        int port;
        std::string address;
        std::string record;
        std::string replay;
        double speed;
    };
    // The port after --view is optional: followed by --trace or by nothing it stays 0, and "--view
    // 8080" sets it. --view-address alone turns the view on, while --record alone leaves it off.
    const std::vector<Case> cases = {
        {{"--config", kConfig, "--view"}, true, 0, "127.0.0.1", "", "", 1.0},
        {{"--view", "8080", "--config", kConfig}, true, 8080, "127.0.0.1", "", "", 1.0},
        {{"--config", kConfig, "--view", "--trace"}, true, 0, "127.0.0.1", "", "", 1.0},
        {{"--config", kConfig, "--view-address", "0.0.0.0"}, true, 0, "0.0.0.0", "", "", 1.0},
        {{"--config", kConfig, "--record", "m.csv"}, false, 0, "127.0.0.1", "m.csv", "", 1.0},
        {{"--config", kConfig, "--view", "0", "--replay", "m.csv", "--replay-speed", "4"},
         true,
         0,
         "127.0.0.1",
         "",
         "m.csv",
         4.0},
    };
    for (const Case& c : cases) {
        const orvsim::SimOptions o = orvsim::parseOptions(c.args);
        SCOPED_TRACE(c.args.back());
        EXPECT_EQ(o.view, c.view);
        EXPECT_EQ(o.viewPort, c.port);
        EXPECT_EQ(o.viewAddress, c.address);
        EXPECT_EQ(o.recordFile, c.record);
        EXPECT_EQ(o.replayFile, c.replay);
        EXPECT_DOUBLE_EQ(o.replaySpeed, c.speed);
        EXPECT_EQ(o.config, kConfig);
    }
}

TEST(SimViewOptionsTest, MistakesNameWhatIsMissing) {
    struct Case {
        std::vector<std::string> args;
        std::string message;
    };
    // Replay needs the view but excludes recording. 70000 lies above 65535, the highest TCP port,
    // and a replay speed of 0 is refused as well.
    const std::vector<Case> cases = {
        {{"--view"}, "add --config FILE"},
        {{"--record", "m.csv"}, "add --config FILE"},
        {{"--config", kConfig, "--replay", "m.csv"}, "add --view"},
        {{"--config", kConfig, "--view", "--replay", "m.csv", "--record", "n.csv"},
         "one or the other"},
        {{"--config", kConfig, "--view", "70000"}, "--view"},
        {{"--config", kConfig, "--view", "--replay", "m.csv", "--replay-speed", "0"},
         "--replay-speed"},
        {{"--config", kConfig, "--record"}, "--record needs a value"},
    };
    for (const Case& c : cases) {
        try {
            orvsim::parseOptions(c.args);
            ADD_FAILURE() << "accepted: " << c.args.back();
        } catch (const std::invalid_argument& e) {
            // Only a fragment is compared, so the wording around it may change as long as the
            // option or remedy is still named.
            EXPECT_NE(std::string(e.what()).find(c.message), std::string::npos) << e.what();
        }
    }
}

}  // namespace
