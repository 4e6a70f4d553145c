// jorvane-serve as a process, on the virtual arm, seen by a DDS client on
// the same IDL over loopback.

#include <gtest/gtest.h>

#include <signal.h>

#include <algorithm>
#include <cmath>
#include <iostream>
#include <limits>
#include <thread>

#include "ServeTestSupport.h"

namespace servetest {
namespace {

// The order counts as well as the names: entry i here is also motor i of the virtual arm and entry
// i of sampleJoints(), so "joint3" is index 2 in the tests below.
const std::vector<std::string> kJointNames = {"joint1", "joint2", "joint3", "joint4", "gripper"};

// Puts a running node between two ends that a test can see: the virtual arm, whose log holds the
// frames that came over the line, and a DDS client, which gathers joint states, poses, status and
// answers. A test begins with startServing() or startCalibrated(), sends commands through the
// client and then checks one end against the other. The log keeps growing while the node polls, so
// tests clear it just before the step whose frames they want to judge. The arm runs at a time
// factor of 20 unless a test sets it to real time.
class ServeNodeTest : public ::testing::Test {
protected:
    // The first joint state to arrive proves the whole path from the arm through the node to the
    // client, so a test needs no further wait for the node to come up. ASSERT_TRUE compiles only
    // in a function that returns void, which is why this one gives no result.
    void startServing(double timeFactor, const std::vector<std::string>& extra) {
        sim = startSampleArm(timeFactor);
        node = startNode(domain, "arm1", sim->devicePath(), extra);
        client = std::make_unique<NodeClient>(domain.id(), "arm1");
        ASSERT_TRUE(client->waitForJointStates([](const auto& s) { return !s.empty(); }, 20s))
            << node->output();
    }

    // Commands accepted, the arm calibrated by the node at its start.
    void startCalibrated(double timeFactor = 20) {
        startServing(timeFactor, {"--accept-commands", "--calibrate"});
        // The --calibrate option started this calibration, not a command, yet it is answered on
        // the same path with an empty id.
        ASSERT_TRUE(client->waitForAnswer("calibrate", "", "reached", 60s)) << node->output();
        // A target sent before the node's command readers are found might reach nobody, so tests
        // send only after this wait.
        ASSERT_TRUE(client->waitForCommandReaders(10s));
    }

    // The client goes before the node it listens to. The exit status is checked here, so a node
    // that does not end with 0 on SIGTERM fails the test even if all else passed. A test that ends
    // its node itself must reset the pointer, or the node would be terminated twice.
    void TearDown() override {
        client.reset();
        if (node) {
            EXPECT_EQ(node->terminate(SIGTERM), 0) << node->output();
        }
    }

    // Joint angles of the sample arm at a fraction of each joint's range.
    static std::vector<double> anglesAt(double fraction) {
        std::vector<double> angles;
        for (const SampleJoint& j : sampleJoints()) {
            // Fractions 0 and 1 are the ends of the joint's range and 0.5 its middle. The refusal
            // tests call at() with -0.1 and 1.2 to get angles beyond the ends.
            angles.push_back(j.at(fraction));
        }
        return angles;
    }

    // The motors are read one after another from a running arm, so the counts belong together only
    // while it stands still.
    std::vector<std::int32_t> encoders() const {
        std::vector<std::int32_t> all;
        for (int i = 0; i < sim->motorCount(); ++i) {
            all.push_back(sim->motor(i).encoder);
        }
        return all;
    }

    // The last target frame the arm received for each motor, if any.
    std::vector<std::optional<std::int16_t>> sentTargets() const {
        // A motor that got no target frame keeps an empty entry, which a test can tell from a
        // target of 0.
        std::vector<std::optional<std::int16_t>> targets(
            static_cast<std::size_t>(sim->motorCount()));
        for (const orvsim::LogEntry& e : sim->log()) {
            for (int i = 0; i < sim->motorCount(); ++i) {
                if (isMotorCommand(e) && e.request[1] == sim->motor(i).slaveId &&
                    e.request[2] == 24) {
                    // The target is a signed 16-bit count with the high byte first: 0x27 0x10
                    // gives 10000, and 0xFC 0x18 gives -1000 through the cast. A later frame
                    // overwrites an earlier one, which leaves the last.
                    targets[static_cast<std::size_t>(i)] =
                        static_cast<std::int16_t>(e.request[3] << 8 | e.request[4]);
                }
            }
        }
        return targets;
    }

    // Members are destroyed in reverse order, so the client and the node are gone before the arm,
    // and the domain goes last.
    LoopbackDomain domain;
    std::unique_ptr<orvsim::VirtualArm> sim;
    std::unique_ptr<ChildProcess> node;
    std::unique_ptr<NodeClient> client;
};

TEST_F(ServeNodeTest, JointStatesFollowTheArmAndMatchItsOwnLog) {
    startServing(20, {});
    const std::vector<SampleJoint> joints = sampleJoints();
    ASSERT_EQ(joints.size(), 5U);
    // The arm moves under the node: each step is a new reading on the line.
    const std::int32_t joint1From = sim->motor(0).encoder;
    // Joint 3 moves the other way, 200 counts down a step against 300 up for joint 1, so swapped
    // joints or a lost sign would show.
    const std::int32_t joint3From = sim->motor(2).encoder;
    for (int step = 1; step <= 10; ++step) {
        sim->setEncoderPosition(0, joint1From + 300 * step);
        sim->setEncoderPosition(2, joint3From - 200 * step);
        std::this_thread::sleep_for(30ms);
    }
    ASSERT_EQ(sim->motor(0).encoder, joint1From + 3000);
    const double lastJoint1 = joints[0].angle(joint1From + 3000);
    // The last step must have come through before the samples are compared, and 50 samples make
    // sure that the comparison has enough to work on.
    ASSERT_TRUE(client->waitForJointStates(
        [&](const auto& s) {
            return s.size() >= 50 && std::abs(s.back().positions[0] - lastJoint1) < 1e-9;
        },
        10s));
    // The samples are copied before the log. Taken the other way round, a joint state that arrived
    // in between could have its answer missing from the logged positions.
    const std::vector<JointStateSample> samples = client->jointStates();
    const std::vector<std::vector<std::int16_t>> logged = loggedPositions(sim->log());

    // Every joint state is one of the arm's answers, in the order they came.
    std::size_t at = 0;
    for (const JointStateSample& s : samples) {
        ASSERT_EQ(s.names, kJointNames);
        ASSERT_EQ(s.positions.size(), 5U);
        ASSERT_EQ(s.velocities.size(), 5U);
        const auto matches = [&](const std::vector<std::int16_t>& answer) {
            for (std::size_t i = 0; i < 5; ++i) {
                // The logged counts go through the same conversion to angles as the expectation
                // above, so the tolerance covers floating-point noise only and not a neighbouring
                // count.
                if (std::abs(joints[i].angle(answer[i]) - s.positions[i]) > 1e-9) {
                    return false;
                }
            }
            return true;
        };
        // The index only moves forward, which checks the order: a joint state older than the one
        // before it finds no match and runs off the end. It stays on a match, so repeated equal
        // positions may share one answer, and answers that were never published are passed over.
        while (at < logged.size() && !matches(logged[at])) {
            ++at;
        }
        ASSERT_LT(at, logged.size())
            << "a joint state the arm never reported: joint1 " << s.positions[0];
    }
    // Standing still: no velocity.
    for (double v : samples.back().velocities) {
        EXPECT_EQ(v, 0.0);
    }
    EXPECT_GT(samples.back().sec, 1600000000);  // stamped with the wall clock

    PoseSample pose;
    ASSERT_TRUE(client->waitForPose(5s, pose));
    EXPECT_EQ(pose.frameId, "arm1_base");
    EXPECT_TRUE(std::isfinite(pose.x) && std::isfinite(pose.y) && std::isfinite(pose.z));
    EXPECT_GT(std::hypot(pose.x, pose.y, pose.z), 0.05);  // metres: the arm is half a metre long
    EXPECT_LT(std::hypot(pose.x, pose.y, pose.z), 1.0);
    EXPECT_EQ(pose.qw, 1.0);  // the five-motor model reports no orientation

    EXPECT_TRUE(client->waitForStatus(
        [](const nlohmann::json& s) {
            return s["name"] == "arm1" && s["line_healthy"] == true && s["calibrated"] == false &&
                   s["accepts_commands"] == false;
        },
        5s));
    EXPECT_NE(node->output().find("read-only"), std::string::npos) << node->output();
}

TEST_F(ServeNodeTest, StatusReportsALineThatFailsAndComesBack) {
    startServing(20, {});
    orvsim::FaultRule silent;
    silent.kind = orvsim::FaultKind::kSilent;
    // The silence has to last until clearFaults() below, through both waits.
    silent.count = -1;
    sim->injectFault(silent);
    const auto lost =
        client->waitForStatus([](const nlohmann::json& s) { return s["line_healthy"] == false; },
                              10s);
    ASSERT_TRUE(lost);
    EXPECT_NE((*lost)["last_error"], "");
    // No joint states while the arm does not answer.
    std::this_thread::sleep_for(300ms);
    // The 300 ms before this let samples already on their way arrive. From here the count must
    // stand still for 500 ms, long enough for many polls of a working line.
    const std::size_t during = client->jointStates().size();
    std::this_thread::sleep_for(500ms);
    EXPECT_EQ(client->jointStates().size(), during);

    sim->clearFaults();
    // Without this, a healthy status or joint states gathered before the fault would satisfy the
    // waits below, and the recovery would go untested.
    client->clear();
    EXPECT_TRUE(
        client->waitForStatus([](const nlohmann::json& s) { return s["line_healthy"] == true; },
                              10s));
    EXPECT_TRUE(client->waitForJointStates([](const auto& s) { return s.size() >= 10; }, 10s));
}

// The commands are sent although no reader was found, and both ends are checked: no motor command
// on the line and no answer to the client. The growing log shows that the node was alive
// meanwhile, so the silence is not that of a dead process.
TEST_F(ServeNodeTest, ReadOnlyNodeMovesNothingOnACommand) {
    startServing(20, {});
    EXPECT_FALSE(client->waitForCommandReaders(1s));  // nobody listens
    sim->clearLog();
    client->sendJointTarget(1, {}, anglesAt(0.5));
    client->sendPoseTarget(2, 0.3, 0.0, 0.2, 0, 0, 0, 1);
    client->sendGripper(true);
    client->sendStop();
    std::this_thread::sleep_for(1500ms);
    const std::vector<orvsim::LogEntry> log = sim->log();
    EXPECT_GT(log.size(), 10U);  // still polling
    EXPECT_EQ(motorCommands(log), 0U);
    EXPECT_TRUE(client->answers("joint_target", "").empty());
    EXPECT_TRUE(client->answers("stop", "").empty());
}

// From its start: a read-only node sends the arm only reads, so watching an
// arm never switches its motors off (the motor-kind probe) or moves it.
TEST_F(ServeNodeTest, ReadOnlyNodeSendsOnlyReadsFromItsStart) {
    // The log is deliberately not cleared after this, because the frames of the node's start are
    // part of what is judged.
    startServing(20, {});
    std::this_thread::sleep_for(500ms);
    client->sendJointTarget(1, {}, anglesAt(0.5));
    client->sendStop();
    std::this_thread::sleep_for(500ms);
    // The node is ended before the log is read, so that frames sent while shutting down are judged
    // too. The reset then keeps TearDown() from terminating it again.
    EXPECT_EQ(node->terminate(SIGTERM), 0) << node->output();
    node.reset();
    const std::string reads = "BND";
    for (const orvsim::LogEntry& e : sim->log()) {
        ASSERT_FALSE(e.request.empty());
        // The first byte of a request is its kind, and a kind outside the three listed fails with
        // the frame written out.
        EXPECT_NE(reads.find(static_cast<char>(e.request[0])), std::string::npos)
            << orvsim::describeLogEntry(e);
    }
}

TEST_F(ServeNodeTest, UncalibratedArmRefusesToMove) {
    startServing(20, {"--accept-commands"});
    ASSERT_TRUE(client->waitForCommandReaders(10s));
    // What the node sent while starting does not count here, only what the three commands cause.
    sim->clearLog();
    const std::string joint = client->sendJointTarget(1, {}, anglesAt(0.5));
    const std::string pose = client->sendPoseTarget(2, 0.3, 0.0, 0.2, 0, 0, 0, 1);
    client->sendGripper(true);
    for (const auto& [command, id] :
         {std::pair{"joint_target", joint}, std::pair{"pose_target", pose},
          std::pair{"gripper", std::string()}}) {
        // Joint and pose targets are answered under the id their send call returned. The gripper
        // command has none, so its answer is looked up with an empty id.
        const auto answer = client->waitForAnswer(command, id, "refused", 5s);
        ASSERT_TRUE(answer) << command;
        EXPECT_EQ((*answer)["answer"]["reason"], "not calibrated") << command;
    }
    EXPECT_EQ(motorCommands(sim->log()), 0U);
}

TEST_F(ServeNodeTest, CarriesOutJointAndCartesianTargetsAndAnswersThem) {
    startCalibrated();
    const std::vector<SampleJoint> joints = sampleJoints();

    // Every joint, in motor order.
    sim->clearLog();
    // The clearing above also matters for sentTargets(): a motor left out of this move would
    // otherwise still show a target from the calibration.
    const std::vector<double> target = anglesAt(0.3);
    const std::string first = client->sendJointTarget(1, {}, target);
    ASSERT_TRUE(client->waitForAnswer("joint_target", first, "accepted", 5s));
    ASSERT_TRUE(client->waitForAnswer("joint_target", first, "reached", 30s)) << node->output();
    const std::vector<std::optional<std::int16_t>> sent = sentTargets();
    for (std::size_t i = 0; i < joints.size(); ++i) {
        const std::int32_t wanted = joints[i].encoder(target[i]);
        ASSERT_TRUE(sent[i]) << "motor " << i;
        // The frame may differ by one count, from rounding the angle. The motor itself gets 100
        // counts, since it only has to come to rest near its target.
        EXPECT_NEAR(*sent[i], wanted, 1) << "motor " << i;
        EXPECT_NEAR(sim->motor(static_cast<int>(i)).encoder, wanted, 100) << "motor " << i;
    }

    // One joint by name: the others stay.
    const std::vector<std::int32_t> before = encoders();
    const double joint2 = joints[1].at(0.6);
    const std::string second = client->sendJointTarget(2, {"joint2"}, {joint2});
    ASSERT_TRUE(client->waitForAnswer("joint_target", second, "reached", 30s));
    const std::vector<std::int32_t> after = encoders();
    EXPECT_NEAR(after[1], joints[1].encoder(joint2), 100);
    // Index 1 is left out because it is joint2, the one that was meant to move.
    for (std::size_t i : {0U, 2U, 3U, 4U}) {
        EXPECT_NEAR(after[i], before[i], 100) << "motor " << i;
    }

    // The gripper closes and opens: the configuration's two positions.
    client->sendGripper(true);
    ASSERT_TRUE(client->waitForAnswer("gripper", "", "reached", 30s));
    EXPECT_NEAR(sim->motor(4).encoder, 1000, 100);
    // Gripper answers share an empty id, so the "reached" of the closing must be dropped or it
    // would pass for that of the opening.
    client->clear();
    client->sendGripper(false);
    ASSERT_TRUE(client->waitForAnswer("gripper", "", "reached", 30s));
    EXPECT_NEAR(sim->motor(4).encoder, 10000, 100);

    // The tool point 3 cm lower, from the pose the node reports.
    std::this_thread::sleep_for(200ms);
    // The pause above lets a pose from after the gripper's move arrive, since the target is
    // computed from this one.
    PoseSample start;
    ASSERT_TRUE(client->waitForPose(5s, start));
    sim->clearLog();
    // The orientation is the identity rotation, the same as the node reports for this arm. With a
    // start at z = 0.200 the target is 0.170, and the check below takes 0.167 to 0.173.
    const std::string third =
        client->sendPoseTarget(3, start.x, start.y, start.z - 0.03, 0, 0, 0, 1);
    ASSERT_TRUE(client->waitForAnswer("pose_target", third, "reached", 30s))
        << client->answers("pose_target", third).back().dump();
    // A "reached" alone could also come from a node that did nothing, so the line must show motor
    // commands as well.
    EXPECT_GT(motorCommands(sim->log()), 0U);
    std::this_thread::sleep_for(200ms);
    PoseSample end;
    ASSERT_TRUE(client->waitForPose(5s, end));
    EXPECT_NEAR(end.x, start.x, 0.003);
    EXPECT_NEAR(end.y, start.y, 0.003);
    EXPECT_NEAR(end.z, start.z - 0.03, 0.003);
}

// Each case sends one bad target and expects one "refused" answer with its reason, and no motor
// command. The arm is calibrated first, since otherwise "not calibrated" would be the reason given
// and hide the one under test.
TEST_F(ServeNodeTest, RefusedTargetsAreAnsweredWithTheirReasonAndMoveNothing) {
    startCalibrated();
    const std::vector<SampleJoint> joints = sampleJoints();
    const double nan = std::numeric_limits<double>::quiet_NaN();
    std::vector<double> outOfRange = anglesAt(0.5);
    // Only joint3 lies outside, a fifth of its range past the end, so the reason has to name that
    // joint although all five were sent.
    outOfRange[2] = joints[2].at(1.2);
    struct Case {
        const char* command;
        // The send is a function so that it runs inside the loop, after the log was cleared and
        // with a number of its own.
        std::function<std::string(std::int32_t)> send;
        const char* reason;
    };
    const std::vector<Case> cases = {
        {"joint_target", [&](std::int32_t n) { return client->sendJointTarget(n, {}, outOfRange); },
         "out of range: joint3"},
        {"joint_target",
         [&](std::int32_t n) {
             return client->sendJointTarget(n, {"joint1"}, {joints[0].at(-0.1)});
         },
         "out of range: joint1"},
        {"joint_target",
         [&](std::int32_t n) {
             return client->sendJointTarget(n, {}, {0.1, 0.2});
         },
         "bad target: 2 positions for 5 joints"},
        {"joint_target",
         [&](std::int32_t n) { return client->sendJointTarget(n, {"elbow"}, {0.1}); },
         "bad target: no joint 'elbow'"},
        {"joint_target",
         [&](std::int32_t n) { return client->sendJointTarget(n, {"joint1"}, {nan}); },
         "bad target: joint1 is not a finite angle"},
        {"pose_target",
         [&](std::int32_t n) { return client->sendPoseTarget(n, 5.0, 0, 0.2, 0, 0, 0, 1); },
         "no solution"},
        {"pose_target",
         [&](std::int32_t n) { return client->sendPoseTarget(n, 0.3, 0, 0.2, 0, 0, 0, 0); },
         "bad target: orientation is not a rotation"},
    };
    std::int32_t n = 100;
    for (const Case& c : cases) {
        sim->clearLog();
        // The numbers run from 101 to 107, so an answer found under this id cannot belong to an
        // earlier case.
        const std::string id = c.send(++n);
        const auto answer = client->waitForAnswer(c.command, id, "refused", 5s);
        ASSERT_TRUE(answer) << c.reason;
        const std::string reason = (*answer)["answer"]["reason"];
        // Only the beginning has to match: rfind from position 0 gives 0 for a prefix, and the
        // node may add details behind it.
        EXPECT_EQ(reason.rfind(c.reason, 0), 0U) << reason;
        EXPECT_TRUE(client->answers(c.command, id).size() == 1) << "refused, and nothing else";
        EXPECT_EQ(motorCommands(sim->log()), 0U) << c.reason;
    }
}

TEST_F(ServeNodeTest, StopDuringAMoveHoldsEveryMotorWithin100Milliseconds) {
    startCalibrated();
    const std::vector<SampleJoint> joints = sampleJoints();
    // Real time: a long move.
    sim->setTimeFactor(1.0);
    const std::vector<std::int32_t> start = encoders();
    const std::string move = client->sendJointTarget(1, {"joint1"}, {joints[0].at(0.95)});
    ASSERT_TRUE(client->waitForAnswer("joint_target", move, "accepted", 5s));
    // The stop must meet a motor in motion. An "accepted" answer does not show that yet, 500
    // counts of travel do.
    ASSERT_TRUE(eventually([&] { return std::abs(sim->motor(0).encoder - start[0]) > 500; }, 10s));
    ASSERT_EQ(sim->motor(0).status, orvsim::kStatusMoving);
    EXPECT_TRUE(
        client->waitForStatus([](const nlohmann::json& s) { return s["moving"] == true; }, 2s));

    sim->clearLog();
    // The clock is read before the stop is sent, so the measured time includes its way over DDS,
    // the node's reaction and the line.
    const Clock::time_point stopSent = Clock::now();
    client->sendStop();
    // The log is copied after this answer, when the node has finished holding, so a hold missing
    // from it was not sent.
    ASSERT_TRUE(client->waitForAnswer("stop", "", "reached", 5s));
    const std::vector<orvsim::LogEntry> log = sim->log();
    std::chrono::milliseconds slowest{0};
    for (int i = 0; i < sim->motorCount(); ++i) {
        const std::uint8_t slave = sim->motor(i).slaveId;
        // The first hold frame for this motor's slave id is taken. Motors that were standing still
        // need one too.
        const auto hold = std::find_if(log.begin(), log.end(), [&](const orvsim::LogEntry& e) {
            return isMotorCommand(e) && e.request[1] == slave && e.request[2] == 8;
        });
        ASSERT_NE(hold, log.end()) << "motor " << i << " was not held";
        const auto took =
            std::chrono::duration_cast<std::chrono::milliseconds>(hold->time - stopSent);
        // The cast cuts off fractions, so 99.9 ms counts as 99 and passes, while 100 ms fails.
        EXPECT_LT(took.count(), 100) << "motor " << i;
        slowest = std::max(slowest, took);
    }
    std::cout << "every motor held " << slowest.count() << " ms after the stop was sent\n";
    const std::int32_t held = sim->motor(0).encoder;
    std::this_thread::sleep_for(300ms);
    EXPECT_NE(sim->motor(0).status, orvsim::kStatusMoving);
    EXPECT_NEAR(sim->motor(0).encoder, held, 20);
    // Together with the small drift above this shows that the motor was stopped on its way and had
    // not simply arrived.
    EXPECT_GT(std::abs(joints[0].encoder(joints[0].at(0.95)) - held), 1000);  // far from the target
    // The interrupted move gets a final answer under its own id, besides the answer to the stop
    // itself.
    const auto answer = client->waitForAnswer("joint_target", move, "stopped", 2s);
    ASSERT_TRUE(answer);
    EXPECT_EQ((*answer)["answer"]["reason"], "stop");
}

TEST_F(ServeNodeTest, StopDuringCalibrationHoldsAndLeavesTheArmUncalibrated) {
    startCalibrated();
    // The calibration at the start left its answers under the same empty id, and its "accepted"
    // would end the wait below at once.
    client->clear();
    client->sendCalibrate();
    ASSERT_TRUE(client->waitForAnswer("calibrate", "", "accepted", 5s));
    // Well into the first motor's search for its stop.
    std::this_thread::sleep_for(1s);
    sim->clearLog();
    const Clock::time_point stopSent = Clock::now();
    client->sendStop();
    const auto stopped = client->waitForAnswer("calibrate", "", "stopped", 5s);
    ASSERT_TRUE(stopped);
    ASSERT_TRUE(client->waitForAnswer("stop", "", "reached", 5s));
    const std::vector<orvsim::LogEntry> log = sim->log();
    // Unlike in the test before, the first hold of any motor is enough. That the others do not
    // move is checked by their status further down.
    const auto firstHold = std::find_if(log.begin(), log.end(), [](const orvsim::LogEntry& e) {
        return isMotorCommand(e) && e.request[2] == 8;
    });
    ASSERT_NE(firstHold, log.end());
    const auto took =
        std::chrono::duration_cast<std::chrono::milliseconds>(firstHold->time - stopSent);
    std::cout << "calibration held " << took.count() << " ms after the stop was sent\n";
    EXPECT_LT(took.count(), 100);
    std::this_thread::sleep_for(300ms);
    for (int i = 0; i < sim->motorCount(); ++i) {
        EXPECT_NE(sim->motor(i).status, orvsim::kStatusMoving) << "motor " << i;
    }
    // The calibration's first step re-declared the positions: no target is
    // taken until the arm is calibrated again.
    EXPECT_TRUE(
        client->waitForStatus([](const nlohmann::json& s) { return s["calibrated"] == false; },
                              3s));
    const std::string id = client->sendJointTarget(1, {}, anglesAt(0.5));
    const auto refused = client->waitForAnswer("joint_target", id, "refused", 5s);
    ASSERT_TRUE(refused);
    EXPECT_EQ((*refused)["answer"]["reason"], "not calibrated");
}

// Arguments that cannot be accepted end with 2 and a device that cannot be opened ends with 1, so
// a caller can tell them apart.
TEST(ServeProcess, StartFailuresEndWithTheirExitCodeAndMessage) {
    LoopbackDomain domain;
    struct Case {
        std::vector<std::string> args;
        int exitCode;
        const char* message;
    };
    const std::vector<Case> cases = {
        {{"--device", domain.directory() + "/no-such-tty", "--config", sampleConfig()},
         1,
         "Cannot open port"},
        {{"--port", "3", "--device", "/dev/null"}, 2, "exclude each other"},
        {{"--device", "/dev/null", "--name", "arm-1"}, 2, "is not a ROS 2 namespace"},
        {{"--device", "/dev/null", "--domain", "500"}, 2, "--domain"},
    };
    for (const Case& c : cases) {
        ChildProcess serve(JORVANE_SERVE_PATH, c.args, domain.directory() + "/start.log");
        // An empty result after the 10 seconds equals no exit code, so a process that keeps
        // running fails here as well.
        EXPECT_EQ(serve.waitForExit(10s), c.exitCode) << c.message;
        EXPECT_NE(serve.output().find(c.message), std::string::npos) << serve.output();
    }
}

// The subcommand has to behave as the node itself does: publish under the given name, end with 0
// on a SIGTERM sent to the tool, and show the node's own options in its help.
TEST(ServeProcess, TheToolsServeSubcommandRunsTheNode) {
    LoopbackDomain domain;
    auto sim = startSampleArm(20);
    ChildProcess tool(JORVANE_TOOL_PATH,
                      {"serve", "--device", sim->devicePath(), "--config", sampleConfig(),
                       "--domain", std::to_string(domain.id()), "--name", "arm7"},
                      domain.directory() + "/tool.log");
    NodeClient client(domain.id(), "arm7");
    EXPECT_TRUE(client.waitForJointStates([](const auto& s) { return s.size() >= 5; }, 20s))
        << tool.output();
    EXPECT_EQ(tool.terminate(SIGTERM), 0) << tool.output();

    ChildProcess help(JORVANE_TOOL_PATH, {"serve", "--help"}, domain.directory() + "/help.log");
    EXPECT_EQ(help.waitForExit(10s), 0);
    EXPECT_NE(help.output().find("--accept-commands"), std::string::npos) << help.output();
}

}  // namespace
}  // namespace servetest
