// Clients of jorvane-serve over its own topics: reads, commands from several
// clients, a client that dies during its move, a service that takes none.
// The node is a process on the virtual arm; every client is on loopback.

#include <gtest/gtest.h>

#include <signal.h>

#include <algorithm>
#include <cmath>
#include <functional>
#include <iostream>
#include <thread>

#include "RemoteArm.h"
#include "ServeTestSupport.h"
#include "jorvane/common/Exception.h"
#include "jorvane/kinematics/NoSolutionException.h"

namespace servetest {
namespace {

using jorvane::client::RemoteArm;
using jorvane::client::RemoteMotion;

// A test calls startServing or startCalibrated first, as the other helpers use the simulated arm
// or need a running node. The simulator is both the device under the node and the reference the
// clients' readings are compared with.
class ServiceClientTest : public ::testing::Test {
protected:
    void startServing(double timeFactor, const std::vector<std::string>& extra) {
        // The arm comes first because the node is started on its device path.
        sim = startSampleArm(timeFactor);
        node = startNode(domain, "arm1", sim->devicePath(), extra);
    }

    // Commands taken, the arm calibrated by the node at its start.
    void startCalibrated() {
        startServing(20, {"--accept-commands", "--calibrate"});
        const auto first = connect("calibration watcher");
        // Calibration is seen through a client's snapshot, so the service is known to be answering
        // as well when the test body goes on.
        ASSERT_TRUE(eventually([&] { return first->snapshot().calibrated; }, 60s))
            << node->output();
    }

    std::unique_ptr<RemoteArm> connect(const std::string& name) {
        jorvane::client::ConnectOptions options;
        options.node = "arm1";
        options.domain = domain.id();
        // The name the service reports back in movingBy, so tests with several clients give each
        // its own.
        options.clientName = name;
        options.timeout = 20s;
        return RemoteArm::connect(options);
    }

    // Every test that started a node also checks that SIGTERM ends it with exit code 0, whatever
    // its clients did before.
    void TearDown() override {
        if (node) {
            EXPECT_EQ(node->terminate(SIGTERM), 0) << node->output();
        }
    }

    // Read straight from the simulator, not through the service, so it can serve as the expected
    // value.
    std::vector<std::int32_t> encoders() const {
        std::vector<std::int32_t> all;
        for (int i = 0; i < sim->motorCount(); ++i) {
            all.push_back(sim->motor(i).encoder);
        }
        return all;
    }

    std::optional<Clock::time_point> heldAt(int motor) const { return firstHold(*sim, motor); }

    // Members are destroyed in reverse order: the node's handle goes before the arm it runs on,
    // and the domain last.
    LoopbackDomain domain;
    std::unique_ptr<orvsim::VirtualArm> sim;
    std::unique_ptr<ChildProcess> node;
};

TEST_F(ServiceClientTest, ReadsComeFromTheArmAndTheDescriptionFromItsConfiguration) {
    startServing(20, {});
    const auto arm = connect("reader");
    // Read from the configuration directly, so the geometry that came through the service is
    // compared with an independent copy, and without tolerance.
    const jorvane::ArmGeometry expected = jorvane::readArmGeometry(sampleConfig());
    const jorvane::ArmGeometry& g = arm->geometry();
    EXPECT_EQ(g.modelName, expected.modelName);
    EXPECT_EQ(g.gripperPresent, expected.gripperPresent);
    EXPECT_EQ(g.gripperCloseEncoders, expected.gripperCloseEncoders);
    EXPECT_EQ(g.sensorCounts, expected.sensorCounts);
    // An ASSERT, because the loop indexes both joint lists by the client's count.
    ASSERT_EQ(g.motorCount(), expected.motorCount());
    for (int i = 0; i < g.motorCount(); ++i) {
        const auto& a = g.joints[static_cast<std::size_t>(i)];
        const auto& b = expected.joints[static_cast<std::size_t>(i)];
        EXPECT_EQ(a.encoderMin, b.encoderMin) << i;
        EXPECT_EQ(a.encoderMax, b.encoderMax) << i;
        EXPECT_EQ(a.slaveId, b.slaveId) << i;
        EXPECT_EQ(a.parameters.angleOffset, b.parameters.angleOffset) << i;
        EXPECT_EQ(a.parameters.encodersPerCycle, b.parameters.encodersPerCycle) << i;
    }
    // The node was started without --accept-commands, and clients can learn that before trying
    // one.
    EXPECT_FALSE(arm->description().acceptsCommands);
    EXPECT_NE(arm->describe().find(sim->devicePath()), std::string::npos) << arm->describe();

    // The arm moves under the service: every read has the new positions.
    sim->setEncoderPosition(0, sim->motor(0).encoder + 700);
    sim->setEncoderPosition(3, sim->motor(3).encoder - 400);
    // Gives the service time to pick up the positions set behind its back; the next reads are
    // compared exactly.
    std::this_thread::sleep_for(100ms);
    EXPECT_EQ(arm->readEncoders(), encoders());
    EXPECT_EQ(arm->readEncoder(3), sim->motor(3).encoder);
    EXPECT_DOUBLE_EQ(arm->readJoints()[0], g.radians(0, sim->motor(0).encoder));
    // The motor count is the first index past the end, as indices start at 0.
    EXPECT_THROW(arm->readEncoder(g.motorCount()), std::out_of_range);

    const std::vector<std::uint8_t> raw = sim->sensorReadings(0);
    const std::vector<std::int16_t> readings = arm->readSensors(0);
    // The simulator holds bytes and the client returns 16-bit values, so the bytes are widened
    // before comparing.
    EXPECT_EQ(std::vector<std::int16_t>(raw.begin(), raw.end()), readings);
    EXPECT_THROW(arm->readSensors(5), std::out_of_range);
    // Polled only while a client asks for them.
    EXPECT_TRUE(arm->snapshot().sensors.empty());
    // The direct reads above left the snapshot's sensors empty; only this request makes them
    // appear there.
    arm->watchSensors(true);
    EXPECT_TRUE(eventually(
        [&] {
            const auto s = arm->snapshot().sensors;
            return s.size() == 1 && s[0] == std::vector<int>(raw.begin(), raw.end());
        },
        5s));
}

TEST_F(ServiceClientTest, AReadOnlyServiceRefusesEveryCommandOfEveryClient) {
    startServing(20, {});
    const auto first = connect("first");
    const auto second = connect("second");
    // Lets the traffic of starting and connecting pass before the log is cleared, so that the log
    // checked at the end belongs to the commands below.
    std::this_thread::sleep_for(200ms);
    sim->clearLog();
    struct Case {
        const char* what;
        std::function<void(RemoteArm&)> command;
    };
    jorvane::MoveOptions noWait;
    noWait.wait = false;
    // Each command takes the client as an argument, so the same nine run for both clients, 18
    // refusals in all. Hold and motors_off are among them: a read-only service makes no exception
    // for stopping.
    const std::vector<Case> cases = {
        {"move", [&](RemoteArm& a) { a.moveEncoder(0, a.readEncoder(0) + 100, noWait); }},
        {"move_to",
         [&](RemoteArm& a) {
             a.moveTo(jorvane::Pose{300, 0, 200}, noWait);
         }},
        {"gripper", [&](RemoteArm& a) { a.moveGripper(false, noWait); }},
        {"hold", [](RemoteArm& a) { a.hold(); }},
        {"motors_off", [](RemoteArm& a) { a.motorsOff(); }},
        {"calibrate", [](RemoteArm& a) { a.calibrate(); }},
        {"synchronised", [](RemoteArm& a) { a.moveSynchronised(a.readEncoders(), 40, 2); }},
        {"speed_limit", [](RemoteArm& a) { a.setSpeedLimit(std::nullopt, 50); }},
        {"acceleration_limit", [](RemoteArm& a) { a.setAccelerationLimit(1, 5); }},
    };
    for (RemoteArm* client : {first.get(), second.get()}) {
        for (const Case& c : cases) {
            try {
                c.command(*client);
                ADD_FAILURE() << c.what << " was not refused";
            } catch (const jorvane::client::ServiceRefusedException& e) {
                // The refusal must name the option that would allow the command. An exception of
                // another type is not caught here and fails the test.
                EXPECT_NE(std::string(e.what()).find("--accept-commands"), std::string::npos)
                    << e.what();
            }
        }
    }
    // Only reads went to the arm.
    const std::vector<orvsim::LogEntry> log = sim->log();
    // Without entries the loop below would pass while checking nothing.
    EXPECT_GT(log.size(), 10U);
    for (const orvsim::LogEntry& e : log) {
        // An ASSERT, because the first byte is read next.
        ASSERT_FALSE(e.request.empty());
        EXPECT_TRUE(e.request[0] == 'N' || e.request[0] == 'D' || e.request[0] == 'E' ||
                    e.request[0] == 0xC5)
            << orvsim::describeLogEntry(e);
    }
}

TEST_F(ServiceClientTest, TwoClientsCommandInTurnAndTheStatusSaysWhoMoves) {
    startCalibrated();
    const std::vector<SampleJoint> joints = sampleJoints();
    const auto a = connect("client-a");
    const auto b = connect("client-b");
    NodeClient ros(domain.id(), "arm1");
    const jorvane::ArmGeometry& g = a->geometry();

    // at turns a fraction of the joint's range into an angle, and encoder turns that angle into an
    // encoder position.
    const std::int32_t targetA = joints[0].encoder(joints[0].at(0.7));
    jorvane::MoveOptions noWait;
    noWait.wait = false;
    const RemoteMotion moveA = a->moveEncoder(0, targetA, noWait);
    // The mover's name is checked from the other client and from a plain ROS subscriber, while the
    // motion is still under way.
    EXPECT_TRUE(eventually([&] { return b->movingBy() == "client-a"; }, 5s)) << b->movingBy();
    EXPECT_TRUE(
        ros.waitForStatus([](const nlohmann::json& s) { return s["moving_by"] == "client-a"; },
                          5s));
    ASSERT_TRUE(moveA.wait(30s));
    EXPECT_EQ(moveA.outcome(), jorvane::MotionOutcome::kArrived) << moveA.reason();
    EXPECT_NEAR(sim->motor(0).encoder, targetA, 100);

    // The other client, in turn, with a wait of its own; then a refusal
    // that is its alone.
    const double angleB = joints[1].at(0.3);
    // Without options the call returns once the motion has ended, so the position can be checked
    // at once.
    b->moveJoint(1, angleB);
    EXPECT_NEAR(sim->motor(1).encoder, joints[1].encoder(angleB), 100);
    // The same 100 encoders as above, as radians: 6.3 is just over a full turn, so 12600 encoders
    // per cycle would allow 0.05.
    EXPECT_NEAR(b->readJoints()[1], angleB, 100 * 6.3 / g.joints[1].parameters.encodersPerCycle);
    EXPECT_NEAR(a->readEncoder(0), targetA, 100);
    sim->clearLog();
    // One past the maximum is the smallest step out of range. Both refusals arrive as the arm
    // library's own exception types, not as ServiceRefusedException.
    EXPECT_THROW(b->moveEncoder(2, g.joints[2].encoderMax + 1), MotorOutOfRangeException);
    EXPECT_THROW(b->moveTo(jorvane::Pose{5000, 0, 0}), ZVK::NoSolutionException);
    // The log was cleared just before, so zero shows that neither refused target reached a motor.
    EXPECT_EQ(motorCommands(sim->log()), 0U);
    EXPECT_TRUE(eventually([&] { return a->movingBy().empty(); }, 5s)) << a->movingBy();
}

// A client that dies (SIGKILL) or stalls whole (SIGSTOP: its DDS threads
// too) during its move: its motor held within a second, the other client's
// motion untouched.
TEST_F(ServiceClientTest, AClientKilledOrStoppedDuringItsMoveIsHeldWithinASecondAndNoOther) {
    startCalibrated();
    const std::vector<SampleJoint> joints = sampleJoints();
    const auto steady = connect("steady");
    jorvane::MoveOptions noWait;
    noWait.wait = false;
    // The fractions lie at opposite ends so that the second pass, which starts where the first was
    // held, again has a long way to go.
    for (const auto& [signal, fraction] : {std::pair{SIGKILL, 0.95}, std::pair{SIGSTOP, 0.05}}) {
        // Real time: long moves, each the other way.
        sim->setTimeFactor(1.0);
        // The steady client alternates too, from 0.9 to 0.1, because its first move does arrive.
        const std::int32_t steadyTarget =
            joints[2].encoder(joints[2].at(fraction < 0.5 ? 0.1 : 0.9));
        const RemoteMotion steadyMove = steady->moveEncoder(2, steadyTarget, noWait);
        const std::int32_t farTarget = joints[0].encoder(joints[0].at(fraction));
        // A process of its own, since the signal has to hit the whole client and not the test.
        ChildProcess mover(REMOTE_MOVER_PATH,
                           {std::to_string(domain.id()), "arm1", "0", std::to_string(farTarget)},
                           domain.directory() + "/mover.log");
        const std::int32_t from = sim->motor(0).encoder;
        // Acceptance alone is not enough: more than 300 encoders of travel show that the motor is
        // really on its way.
        ASSERT_TRUE(eventually(
            [&] {
                return mover.output().find("accepted") != std::string::npos &&
                       std::abs(sim->motor(0).encoder - from) > 300;
            },
            20s))
            << mover.output();
        // Had the move already ended, the hold would prove nothing.
        ASSERT_EQ(sim->motor(0).status, orvsim::kStatusMoving);

        sim->clearLog();
        // Taken before the signal goes out, so the measured time can only be too long, not too
        // short.
        const Clock::time_point sent = Clock::now();
        ASSERT_EQ(::kill(mover.pid(), signal), 0);
        // The wait is longer than the one second allowed, so a late hold is still measured and
        // printed before the limit below fails it.
        ASSERT_TRUE(eventually([&] { return heldAt(0).has_value(); }, 5s)) << node->output();
        const auto took = std::chrono::duration_cast<std::chrono::milliseconds>(*heldAt(0) - sent);
        std::cout << "the client's motor held " << took.count() << " ms after "
                  << (signal == SIGKILL ? "SIGKILL" : "SIGSTOP") << "\n";
        EXPECT_LT(took.count(), 1000);
        // Time for the motor to come to rest after the hold.
        std::this_thread::sleep_for(300ms);
        EXPECT_NE(sim->motor(0).status, orvsim::kStatusMoving);
        EXPECT_GT(std::abs(sim->motor(0).encoder - farTarget), 500);  // held short of its target

        // The other client's motion was never touched and arrives.
        EXPECT_FALSE(heldAt(2).has_value());
        EXPECT_EQ(steadyMove.outcome(), jorvane::MotionOutcome::kRunning);
        // The check at real speed is over; the rest of the steady move is sped up, and the next
        // pass sets the factor back to 1.
        sim->setTimeFactor(20.0);
        ASSERT_TRUE(steadyMove.wait(30s));
        EXPECT_EQ(steadyMove.outcome(), jorvane::MotionOutcome::kArrived) << steadyMove.reason();
        EXPECT_NEAR(sim->motor(2).encoder, steadyTarget, 100);
        EXPECT_NE(node->output().find("client remote-mover gone: what it started was told to hold"),
                  std::string::npos)
            << node->output();
    }
}

TEST_F(ServiceClientTest, CancellingAWaitHoldsOnlyThatClientsMotion) {
    startCalibrated();
    const std::vector<SampleJoint> joints = sampleJoints();
    const auto mine = connect("mine");
    const auto other = connect("other");
    sim->setTimeFactor(1.0);
    sim->clearLog();
    jorvane::MoveOptions noWait;
    noWait.wait = false;
    // Runs at real speed over a long way, so it is still moving when the other client's wait is
    // cancelled.
    const RemoteMotion theirs = other->moveEncoder(2, joints[2].encoder(joints[2].at(0.9)), noWait);

    // A Ctrl-C, as the tool and Python pass it on.
    std::atomic<bool> interrupt{false};
    jorvane::MoveOptions waiting;
    // The flag is atomic because the press thread sets it while this thread's wait polls it.
    waiting.cancelCheck = [&] { return interrupt.load(); };
    std::thread press([&] {
        std::this_thread::sleep_for(500ms);
        interrupt = true;
    });
    // An EXPECT, so that a failure still reaches the join: leaving the test with the thread
    // joinable would terminate the process.
    EXPECT_THROW(mine->moveEncoder(0, joints[0].encoder(joints[0].at(0.95)), waiting),
                 WaitCancelledException);
    press.join();
    // Checked without waiting: the hold must already have reached the arm when the exception comes
    // out of moveEncoder.
    ASSERT_TRUE(heldAt(0).has_value());
    EXPECT_FALSE(heldAt(2).has_value());
    EXPECT_EQ(theirs.outcome(), jorvane::MotionOutcome::kRunning);
    // Cancelling through the motion's handle is held to the same rule: outcome and hold are both
    // there when cancel returns.
    theirs.cancel();
    EXPECT_EQ(theirs.outcome(), jorvane::MotionOutcome::kCancelled);
    EXPECT_TRUE(heldAt(2).has_value());
}

}  // namespace
}  // namespace servetest
