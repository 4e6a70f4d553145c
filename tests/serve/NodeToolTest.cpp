// The jorvane tool through jorvane-serve (--node) and the service's own
// recording, on the virtual arm: the same output as on a port, Ctrl-C's
// hold, the refusals, and a recording made of the arm's own answers.

#include <gtest/gtest.h>

#include <signal.h>

#include <algorithm>
#include <cmath>
#include <iostream>
#include <thread>

#include <nlohmann/json.hpp>

#include "RemoteArm.h"
#include "ServeTestSupport.h"
#include "view/JointRecorder.h"

namespace servetest {
namespace {

using jorvane::client::RemoteArm;

// Runs the command line tool as a child process and judges it by exit status, printed text and the
// virtual arm's log. The arm is started with the fixture, but the node only when a test asks,
// because some commands must first use the port directly. onNode() turns a command into one that
// goes through the node, and tool() runs it to its end. connect() opens a second client inside the
// test, which also serves to wait until the node is up. Tests that look for holds or motor
// commands clear the log first, since both are searched from its beginning.
class NodeToolTest : public ::testing::Test {
protected:
    void startServing(const std::vector<std::string>& extra) {
        node = startNode(domain, "arm1", sim->devicePath(), extra);
    }

    // The 20 seconds cover a node that is still starting, so this can be called right after
    // startServing().
    std::unique_ptr<RemoteArm> connect(const std::string& name) {
        jorvane::client::ConnectOptions options;
        options.node = "arm1";
        options.domain = domain.id();
        options.clientName = name;
        options.timeout = 20s;
        return RemoteArm::connect(options);
    }

    // The tool to its end: its exit status and what it printed.
    std::pair<int, std::string> tool(const std::vector<std::string>& args) {
        ChildProcess run(JORVANE_TOOL_PATH, args, domain.directory() + "/tool.log");
        const std::optional<int> status = run.waitForExit(60s);
        // A tool that has not ended after 60 seconds gives -1, which matches none of the statuses
        // the tests expect.
        return {status.value_or(-1), run.output()};
    }

    std::vector<std::string> onNode(std::vector<std::string> args) const {
        // The options go in front of the command: jog 0 30 becomes --node arm1 --domain N jog 0
        // 30. The vector is taken by value, so the caller's list stays as it was.
        args.insert(args.begin(), {"--node", "arm1", "--domain", std::to_string(domain.id())});
        return args;
    }

    // Empty when the log holds no hold for the motor, which the Ctrl-C test uses to show that a
    // motor was left alone.
    std::optional<Clock::time_point> heldAt(int motor) const { return firstHold(*sim, motor); }

    void TearDown() override {
        if (node) {
            EXPECT_EQ(node->terminate(SIGTERM), 0) << node->output();
        }
    }

    LoopbackDomain domain;
    // This is started before the test body runs, so the device path is there for the tool and the
    // node alike. It is declared before the node and therefore outlives it.
    std::unique_ptr<orvsim::VirtualArm> sim = startSampleArm(20);
    std::unique_ptr<ChildProcess> node;
};

// The JSON a command printed, whatever it said on standard error around it.
nlohmann::json printedJson(const std::string& output) {
    // Cuts from the first opening bracket to the last closing one. For a line "warn" followed by
    // [1,2] that is index 5 to 9, five characters.
    const std::size_t from = output.find_first_of("[{");
    const std::size_t to = output.find_last_of("]}");
    if (from == std::string::npos || to == std::string::npos) {
        return nullptr;
    }
    // The last argument turns exceptions off: text that is not JSON gives a discarded value, which
    // the caller has to check for.
    return nlohmann::json::parse(output.substr(from, to - from + 1), nullptr, false);
}

TEST_F(NodeToolTest, ReadsThroughTheNodePrintWhatTheyPrintOnAPort) {
    sim->setEncoderPosition(0, 12000);
    sim->setEncoderPosition(3, 8000);
    const std::vector<std::vector<std::string>> commands = {{"positions", "--json"},
                                                            {"pose", "--json"},
                                                            {"sensors", "--json"},
                                                            {"positions"}};
    // The direct reads all come before startServing(), because a running node holds the port.
    std::vector<std::string> onPort;
    for (const auto& command : commands) {
        std::vector<std::string> args = command;
        args.insert(args.end(), {"--device", sim->devicePath(), "--config", sampleConfig()});
        const auto [status, output] = tool(args);
        ASSERT_EQ(status, 0) << output;
        onPort.push_back(output);
    }
    startServing({});
    for (std::size_t i = 0; i < commands.size(); ++i) {
        const auto [status, output] = tool(onNode(commands[i]));
        ASSERT_EQ(status, 0) << output;
        if (commands[i].size() > 1) {
            const nlohmann::json port = printedJson(onPort[i]);
            // Without this check two outputs with no JSON in them would both be null and compare
            // as equal.
            ASSERT_FALSE(port.is_discarded() || port.is_null()) << onPort[i];
            EXPECT_EQ(printedJson(output), port) << commands[i][0] << ": " << output;
        } else {
            // The table, line by line as on the port.
            EXPECT_NE(onPort[i].find(output.substr(0, output.find("gripper"))), std::string::npos)
                << output << "\non the port:\n"
                << onPort[i];
        }
    }
}

TEST_F(NodeToolTest, CtrlCDuringAJogThroughTheNodeHoldsItAndNoOtherMotion) {
    startServing({"--accept-commands", "--calibrate"});
    const auto other = connect("other");
    ASSERT_TRUE(eventually([&] { return other->snapshot().calibrated; }, 60s)) << node->output();
    const std::vector<SampleJoint> joints = sampleJoints();
    sim->setTimeFactor(1.0);
    // Both motions start after this, so a hold found later cannot stem from the calibration.
    sim->clearLog();
    jorvane::MoveOptions noWait;
    noWait.wait = false;
    // Another client's motion on another motor, started without waiting so that it is still under
    // way when the jog is interrupted.
    const auto theirs = other->moveEncoder(2, joints[2].encoder(joints[2].at(0.9)), noWait);

    // The jog command takes degrees while at() gives radians: 1.5 becomes about 85.94.
    const double far = joints[0].at(0.95) * 180.0 / 3.141592653589793;
    ChildProcess jog(JORVANE_TOOL_PATH, onNode({"jog", "0", std::to_string(far)}),
                     domain.directory() + "/jog.log");
    const std::int32_t from = sim->motor(0).encoder;
    ASSERT_TRUE(eventually([&] { return std::abs(sim->motor(0).encoder - from) > 300; }, 20s))
        << jog.output();
    const Clock::time_point interrupted = Clock::now();
    // 130 is the shell's convention for an end by Ctrl-C, 128 plus signal number 2.
    EXPECT_EQ(jog.terminate(SIGINT, 10s), 130) << jog.output();
    EXPECT_NE(jog.output().find("interrupted: every motor it moved was told to hold"),
              std::string::npos)
        << jog.output();
    ASSERT_TRUE(heldAt(0).has_value());
    const auto took =
        std::chrono::duration_cast<std::chrono::milliseconds>(*heldAt(0) - interrupted);
    std::cout << "the jog's motor held " << took.count() << " ms after Ctrl-C\n";
    EXPECT_LT(took.count(), 500);
    // Only the jog's motor may be held. The other client's motion must still be running, with no
    // hold sent to its motor.
    EXPECT_FALSE(heldAt(2).has_value());
    EXPECT_EQ(theirs.outcome(), jorvane::MotionOutcome::kRunning);
    theirs.cancel();
}

// Status 1 stands for a service that refuses or is not found, 2 for arguments that do not go with
// --node. The missing service is looked for on the same domain, so only its name differs.
TEST_F(NodeToolTest, ARefusingAnAbsentOrBypassedServiceEndsWithItsExitStatus) {
    startServing({});
    const auto reader = connect("reader");  // the node is up
    sim->clearLog();
    struct Case {
        std::vector<std::string> args;
        int status;
        const char* message;
    };
    const std::vector<Case> cases = {
        {onNode({"jog", "0", "30"}), 1, "--accept-commands"},
        {onNode({"stop"}), 1, "--accept-commands"},
        {{"--node", "nosuch", "--domain", std::to_string(domain.id()), "positions"},
         1,
         "no service 'nosuch'"},
        {onNode({"probe"}), 2, "which jorvane-serve holds"},
        {onNode({"positions", "--config", sampleConfig()}), 2, "exclude each other"},
    };
    for (const Case& c : cases) {
        const auto [status, output] = tool(c.args);
        EXPECT_EQ(status, c.status) << output;
        EXPECT_NE(output.find(c.message), std::string::npos) << output;
    }
    EXPECT_EQ(motorCommands(sim->log()), 0U);
}

TEST_F(NodeToolTest, TheServicesRecordingIsMadeOfTheArmsOwnAnswers) {
    const std::string file = domain.directory() + "/served.csv";
    startServing({"--accept-commands", "--record", file});
    const auto mover = connect("mover");
    const std::int32_t from = sim->motor(0).encoder;
    for (int step = 1; step <= 5; ++step) {
        sim->setEncoderPosition(0, from + 400 * step);
        std::this_thread::sleep_for(50ms);
    }
    // This read goes through the node, so the node has seen the last position before it is told to
    // end. The recording is opened only after the process has ended.
    ASSERT_EQ(mover->readEncoder(0), from + 2000);
    ASSERT_EQ(node->terminate(SIGTERM), 0) << node->output();
    node.reset();

    const jorvane::view::Recording recording = jorvane::view::readRecording(file);
    ASSERT_GE(recording.rows.size(), 5U);
    EXPECT_EQ(recording.rows.back().counts[0], from + 2000);
    // Every row is one of the arm's answers, in the order they came.
    const std::vector<std::vector<std::int16_t>> logged = loggedPositions(sim->log());
    std::size_t at = 0;
    for (const jorvane::view::RecordedRow& row : recording.rows) {
        const auto same = [&](const std::vector<std::int16_t>& answer) {
            // Compares as many counts as the row has, so the answer must be at least that long.
            return std::equal(row.counts.begin(), row.counts.end(), answer.begin());
        };
        // The search never goes back, so a row out of order finds no match. Equal rows in a run
        // may share an answer.
        while (at < logged.size() && !same(logged[at])) {
            ++at;
        }
        ASSERT_LT(at, logged.size())
            << "a recorded row the arm never answered: m0 " << row.counts[0];
    }
}

}  // namespace
}  // namespace servetest
