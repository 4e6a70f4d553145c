// The arm session against the virtual arm on a pty: what observing sends,
// how motions are judged and stopped, and many threads on one line.

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <cmath>
#include <cstdint>
#include <functional>
#include <memory>
#include <mutex>
#include <set>
#include <string>
#include <thread>
#include <vector>

#include "jorvane/arm/Arm.h"
#include "jorvane/common/Exception.h"
#include "jorvane/robot/MotorRecords.h"
#include "sim/VirtualArm.h"

namespace {

using namespace std::chrono_literals;
using Clock = std::chrono::steady_clock;
using Request = std::vector<std::uint8_t>;

// A hold is a 'C' request with 8 in its third byte and a motor number below 128. The number on the
// line is the motor's index plus one, so motor 1 of the session appears here as 2.
bool isHold(const Request& r) { return r.size() >= 3 && r[0] == 'C' && r[1] < 128 && r[2] == 8; }
bool isTarget(const Request& r) {
    return r.size() >= 3 && r[0] == 'C' && r[1] < 128 && r[2] == MCF_ON;
}

// Owns a virtual arm and the session opened on its device. Tests that go through several cases
// reset both, the session first, and call start again for a fresh pair.
class ArmSession : public ::testing::Test {
protected:
    // The five-motor sample arm, its stops beyond every configured range.
    static orvsim::Setup sampleSetup(double timeFactor) {
        orvsim::Setup setup = orvsim::Setup::arm(5);
        setup.timeFactor = timeFactor;
        for (orvsim::MotorSetup& m : setup.motors) {
            m.lowerStop = -32000;
            m.upperStop = 32000;
        }
        return setup;
    }

    void start(orvsim::Setup setup) {
        sim = std::make_unique<orvsim::VirtualArm>(std::move(setup));
        // The session opens the device the virtual arm serves, so the virtual arm has to be
        // started first.
        sim->start();
        jorvane::ArmOptions options;
        options.line = jorvane::LineAddress::device(sim->devicePath());
        options.configFile = JORVANE_SAMPLE_CONFIG;
        options.notice = [this](const std::string& text) { notices.push_back(text); };
        arm = jorvane::Arm::open(options);
    }

    // The log reaches back to the opening of the session unless a test has called clearLog, so the
    // opening's own requests are included.
    std::vector<Request> requests() const {
        std::vector<Request> all;
        for (const orvsim::LogEntry& entry : sim->log()) {
            all.push_back(entry.request);
        }
        return all;
    }

    void TearDown() override {
        // Closing a session may still send holds, so the virtual arm must be there to answer until
        // the session is gone.
        arm.reset();
        sim.reset();
    }

    std::unique_ptr<orvsim::VirtualArm> sim;
    std::unique_ptr<jorvane::Arm> arm;
    std::vector<std::string> notices;
};

TEST_F(ArmSession, ObservingSendsOnlyReads) {
    start(sampleSetup(1.0));
    arm->startPolling(0us, true);
    const std::optional<jorvane::ArmState> first = arm->waitForState(0, 5s);
    ASSERT_TRUE(first);
    // Five states beyond the first make the log cover steady polling as well as its beginning.
    ASSERT_TRUE(arm->waitForState(first->sequence + 5, 5s));
    arm->readPose();
    arm->readJoints();
    arm->readEncoder(2);
    arm->readSensors(0);
    const jorvane::ArmState state = arm->snapshot();
    arm->stopPolling();
    // The session is closed before the log is judged, so that whatever closing sends counts too: a
    // session that moved nothing must not send holds either.
    arm.reset();

    EXPECT_EQ(state.motors.size(), 5u);
    EXPECT_TRUE(state.lineHealthy);
    EXPECT_TRUE(state.pose.has_value());
    EXPECT_EQ(state.sensors.size(), 1u);
    const std::set<std::uint8_t> reads = {'B', 'N', 'D', 'E', 0xC5};
    for (const Request& r : requests()) {
        EXPECT_EQ(reads.count(r[0]), 1u) << "sent '" << static_cast<char>(r[0]) << "'";
    }
    // The motor kind probe is announced by a notice, so an empty list also says that observing did
    // not set it off.
    EXPECT_TRUE(notices.empty());
}

TEST_F(ArmSession, TheDeferredMotorKindProbeGoesOutBeforeCalibrationAndIsAnnounced) {
    start(sampleSetup(200.0));
    arm->calibrate();
    ASSERT_EQ(notices.size(), 1u);
    EXPECT_NE(notices[0].find("switches every motor off"), std::string::npos) << notices[0];
    const std::vector<Request> log = requests();
    // Both indices start at log.size(), meaning not found, and the conditions below let just the
    // first match replace it. A missing probe fails the comparison as well, since log.size()
    // cannot be less than firstChange.
    std::size_t probe = log.size();
    std::size_t firstChange = log.size();
    for (std::size_t k = 0; k < log.size(); ++k) {
        if (log[k] == Request{'A', 0, 0} && probe == log.size()) {
            probe = k;
        }
        if ((log[k][0] == 'C' || log[k][0] == 'K' || log[k][0] == 'O') &&
            firstChange == log.size()) {
            firstChange = k;
        }
    }
    EXPECT_LT(probe, firstChange);
    // The stored state may date from before the end of the calibration; in that case one fresh
    // poll decides.
    EXPECT_TRUE(arm->snapshot().calibrated || arm->poll().calibrated);
}

// Whatever a motor reports while it moves, a long move is judged by its
// encoder's progress: it arrives, and is not called stalled on the way.
TEST_F(ArmSession, AMoveIsJudgedFromProgressNotFromTheStatusByte) {
    // With the at-rest status the motor claims to stand while its encoder still runs. A wait that
    // believed it would end far short of 6500.
    for (int movingStatus : {orvsim::kStatusMoving, orvsim::kStatusAtRest, 7}) {
        SCOPED_TRACE(movingStatus);
        orvsim::Setup setup = sampleSetup(1.0);
        for (orvsim::MotorSetup& m : setup.motors) {
            m.movingStatus = movingStatus;
            m.speedLimit = 400;  // 4000 counts a second: 1.5 s for the move below
        }
        start(setup);
        arm->startPolling();
        jorvane::MoveOptions options;
        options.timeLimit = 20s;
        const jorvane::Motion motion = arm->moveEncoder(1, 6500, options);
        EXPECT_EQ(motion.outcome(), jorvane::MotionOutcome::kArrived);
        // Measured on the virtual motor itself, not on what the session believes.
        EXPECT_LT(std::abs(sim->motor(1).encoder - 6500), 100);
        arm.reset();
        sim.reset();
    }
}

TEST_F(ArmSession, AMotorThatStopsShortIsCalledStalledAndHeld) {
    orvsim::Setup setup = sampleSetup(5.0);
    setup.motors[1].upperStop = 2000;  // short of the target
    start(setup);
    // Removes the requests of the opening, so the log holds the move alone.
    sim->clearLog();
    jorvane::MoveOptions options;
    options.timeLimit = 30s;
    EXPECT_THROW(arm->moveEncoder(1, 4000, options), MotorStalledException);
    const std::vector<Request> log = requests();
    ASSERT_FALSE(log.empty());
    // No poller runs in this test, so nothing follows the hold and it has to be the very last
    // request. Motor 1 is number 2 on the line.
    EXPECT_TRUE(isHold(log.back()) && log.back()[1] == 2) << "the stalled motor holds";
    // The motor stands at its stop at 2000, half way to the 4000 it was sent to.
    EXPECT_LT(std::abs(sim->motor(1).encoder - 2000), 10);
}

TEST_F(ArmSession, TheGripperStoppedByAnObjectHasGripped) {
    orvsim::Setup setup = sampleSetup(5.0);
    start(setup);
    const jorvane::ArmGeometry& g = arm->geometry();
    ASSERT_TRUE(g.gripperPresent);
    orvsim::GripperFeel feel;
    feel.motor = 4;
    feel.openPosition = g.gripperOpenEncoders;
    // The object is met half way between open and closed, so the motor stops well short of its
    // target. For the arm motor of the previous test such a stop is a stall; for the gripper it is
    // a grip.
    feel.contactPosition = (g.gripperOpenEncoders + g.gripperCloseEncoders) / 2;
    sim->setGripperFeel(0, feel);
    // Begins fully open, so that closing has to travel to the point of contact.
    sim->setEncoderPosition(4, g.gripperOpenEncoders);
    jorvane::MoveOptions options;
    options.timeLimit = 30s;
    const jorvane::Motion motion = arm->moveGripper(false, options);
    EXPECT_EQ(motion.outcome(), jorvane::MotionOutcome::kGripped) << motion.reason();
    // A grip counts as success although the target was not reached.
    EXPECT_TRUE(motion.succeeded());
}

// The stop policy: every way a caller leaves a motion holds its motors.
TEST_F(ArmSession, EveryWayOfLeavingAMotionHoldsItsMotors) {
    // Each case starts a move of motor 1 towards 17000 and leaves it in its own way. The loop
    // below then checks the log and the virtual motor in the same manner for all of them.
    struct Case {
        const char* name;
        std::function<void(jorvane::Arm&)> leave;
    };
    const std::vector<Case> cases = {
        {"time limit",
         [](jorvane::Arm& a) {
             jorvane::MoveOptions o;
             o.timeLimit = 200ms;
             EXPECT_THROW(a.moveEncoder(1, 17000, o), MotorTimeoutException);
         }},
        {"cancel check",
         [](jorvane::Arm& a) {
             // Captured by value in the check, which turns true once 200 ms have passed.
             const Clock::time_point start = Clock::now();
             jorvane::MoveOptions o;
             o.cancelCheck = [start] { return Clock::now() - start > 200ms; };
             EXPECT_THROW(a.moveEncoder(1, 17000, o), WaitCancelledException);
         }},
        {"cancel",
         [](jorvane::Arm& a) {
             jorvane::MoveOptions o;
             o.wait = false;
             const jorvane::Motion m = a.moveEncoder(1, 17000, o);
             std::this_thread::sleep_for(200ms);
             m.cancel();
             EXPECT_EQ(m.outcome(), jorvane::MotionOutcome::kCancelled);
             EXPECT_THROW(m.throwIfFailed(), WaitCancelledException);
         }},
        {"session closed",
         [](jorvane::Arm& a) {
             jorvane::MoveOptions o;
             o.wait = false;
             // The returned motion is dropped on purpose. The move goes on after this function
             // returns, and the loop ends it by closing the session.
             a.moveEncoder(1, 17000, o);
             std::this_thread::sleep_for(200ms);
         }},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        start(sampleSetup(1.0));
        c.leave(*arm);
        // For this case the hold has to come from closing the session, while the virtual arm stays
        // open so that its log can still be read.
        if (std::string(c.name) == "session closed") {
            arm.reset();
        }
        const std::vector<Request> log = requests();
        // Finds the last target sent to the motor. Only a hold after it proves that this motion
        // was stopped; an earlier one would say nothing.
        std::size_t target = log.size();
        for (std::size_t k = 0; k < log.size(); ++k) {
            if (isTarget(log[k]) && log[k][1] == 2) {
                target = k;
            }
        }
        ASSERT_LT(target, log.size());
        bool held = false;
        for (std::size_t k = target; k < log.size(); ++k) {
            held = held || (isHold(log[k]) && log[k][1] == 2);
        }
        EXPECT_TRUE(held);
        // Two looks 100 ms apart have to agree, because a hold in the log alone does not show that
        // the motor stands.
        const std::int32_t standing = sim->motor(1).encoder;
        std::this_thread::sleep_for(100ms);
        EXPECT_EQ(sim->motor(1).encoder, standing) << "still moving";
        // At least 1000 counts short of the target, so the motor was stopped on its way and has
        // not simply arrived.
        EXPECT_LT(standing, 17000 - 1000);
        arm.reset();
        sim.reset();
    }
}

TEST_F(ArmSession, CancelHoldsAtTheNextExchangeWhileThePollerRuns) {
    // Paced, so that an exchange takes the line's time and a late thread of
    // the test's cannot let several slip in.
    orvsim::Setup setup = sampleSetup(1.0);
    setup.linePacing = true;
    start(setup);
    arm->startPolling();
    ASSERT_TRUE(arm->waitForState(0, 5s));
    jorvane::MoveOptions o;
    o.wait = false;
    std::vector<std::int32_t> middles;
    for (const jorvane::JointGeometry& j : arm->geometry().joints) {
        // The middle of each joint's range is a valid target whatever the configuration: a range
        // from -1000 to 3000 gives 1000.
        middles.push_back(j.encoderMin + (j.encoderMax - j.encoderMin) / 2);
    }
    const jorvane::Motion motion = arm->moveEncoders(middles, o);
    std::this_thread::sleep_for(100ms);
    // Taken before the cancel, so that any request logged from here on counts as having gone ahead
    // of the hold.
    const Clock::time_point asked = Clock::now();
    motion.cancel();
    std::size_t before = 0;
    std::size_t firstHold = 0;
    std::set<int> held;
    for (const orvsim::LogEntry& e : sim->log()) {
        if (isHold(e.request)) {
            // Stored as before + 1 so that 0 can keep meaning no hold yet: a hold that goes out at
            // once gives 1, one after two other requests gives 3.
            firstHold = firstHold == 0 ? before + 1 : firstHold;
            held.insert(e.request[1]);
        } else if (firstHold == 0 && e.time >= asked) {
            ++before;
        }
    }
    ASSERT_GT(firstHold, 0u) << "no hold";
    // At most the poll exchange in flight and the hold's own position read.
    EXPECT_LE(before, 2u);
    // One cancel holds all five motors of the motion, named by their numbers on the line.
    EXPECT_EQ(held, (std::set<int>{1, 2, 3, 4, 5}));
}

// A command that takes the line between a poll's position read and its
// status read (here one that moves the arm under the session): the poll
// reads the positions again, never publishing ones from before the command.
TEST_F(ArmSession, APollThatACommandCutsInTwoReadsThePositionsAgain) {
    start(sampleSetup(1.0));
    arm->startPolling();
    ASSERT_TRUE(arm->waitForState(0, 5s));
    // Shared with the listener: a call in flight may outlast the subscription.
    struct Seen {
        std::mutex mutex;
        std::vector<std::pair<Clock::time_point, std::int32_t>> published;
    };
    const auto seen = std::make_shared<Seen>();
    const jorvane::Arm::Subscription subscription =
        arm->subscribe([seen](const jorvane::ArmState& state) {
            std::lock_guard<std::mutex> lock(seen->mutex);
            seen->published.emplace_back(Clock::now(), state.motors[0].encoder);
        });
    const std::int32_t from = sim->motor(0).encoder;
    // Whether a command falls between the two reads of a poll is a matter of timing, so it gets
    // ten chances.
    for (int round = 1; round <= 10; ++round) {
        // Every round moves on by 1000 counts, so a position left from the round before cannot
        // pass for the new one.
        const std::int32_t moved = from + 1000 * round;
        arm->withArm([&](CArmControl&) {
            sim->setEncoderPosition(0, moved);
            std::this_thread::sleep_for(5ms);
            return 0;
        });
        const Clock::time_point returned = Clock::now();
        // Waits for states later than the one now stored, so that polls made after the command are
        // among those checked.
        ASSERT_TRUE(arm->waitForState(arm->snapshot().sequence + 2, 5s));
        std::lock_guard<std::mutex> lock(seen->mutex);
        for (const auto& [when, encoder] : seen->published) {
            // States published while the command was still running may rightly show the old
            // position, so they are passed over.
            if (when > returned) {
                ASSERT_EQ(encoder, moved) << "round " << round;
            }
        }
        seen->published.clear();
    }
}

// Eight threads reading while a ninth moves, over ten thousand exchanges:
// every answer whole and right, nobody stuck.
TEST_F(ArmSession, ManyThreadsShareTheLineWithoutInterleavedFrames) {
    start(sampleSetup(50.0));
    arm->startPolling();
    const jorvane::ArmGeometry& g = arm->geometry();
    std::atomic<bool> stop{false};
    std::atomic<int> failures{0};
    std::atomic<long> reads{0};
    std::vector<std::thread> readers;
    // Even threads read all encoders at once; odd ones mix the stored state with single reads, so
    // requests of different kinds compete for the line.
    for (int t = 0; t < 8; ++t) {
        readers.emplace_back([&, t] {
            try {
                while (!stop) {
                    if (t % 2 == 0) {
                        const std::vector<std::int32_t> e = arm->readEncoders();
                        if (e.size() != 5u) {
                            ++failures;
                        }
                    } else {
                        const jorvane::ArmState s = arm->snapshot();
                        // Sequence 0 is the state before the first poll, which need not list any
                        // motors yet.
                        if (s.sequence > 0 && s.motors.size() != 5u) {
                            ++failures;
                        }
                        const std::int32_t one = arm->readEncoder(t % 5);
                        (void)one;
                    }
                    ++reads;
                }
            } catch (const std::exception& e) {
                // An exception that left the thread's function would end the whole test process,
                // so it is recorded as a failure instead.
                ADD_FAILURE() << "reader " << t << ": " << e.what();
                ++failures;
            }
        });
    }
    std::thread mover([&] {
        int round = 0;
        try {
            while (!stop) {
                const int motor = round % 4;
                const std::int32_t target = (round % 2 == 0) ? g.joints[motor].encoderMin + 200
                                                             : g.joints[motor].encoderMax - 200;
                jorvane::MoveOptions o;
                // Rounds 0, 3, 6 and so on wait for the motor to arrive. The others are cancelled
                // after 5 ms, which mixes holds in among the reads.
                o.wait = round % 3 != 0;
                o.timeLimit = 20s;
                const jorvane::Motion m = arm->moveEncoder(motor, target, o);
                if (!o.wait) {
                    std::this_thread::sleep_for(5ms);
                    m.cancel();
                }
                ++round;
            }
        } catch (const std::exception& e) {
            ADD_FAILURE() << "mover: " << e.what();
            ++failures;
        }
    });
    const bool enough = sim->waitForLog(
        [](const std::vector<orvsim::LogEntry>& log) { return log.size() >= 10000; }, 60s);
    // Set whether or not the log filled up in time, and followed by the joins before any check: a
    // std::thread destroyed while still joinable ends the process.
    stop = true;
    mover.join();
    for (std::thread& r : readers) {
        r.join();
    }
    EXPECT_TRUE(enough);
    EXPECT_EQ(failures.load(), 0);
    EXPECT_GT(reads.load(), 1000);
    // A frame interleaved with another would not decode, or decode as another.
    for (const orvsim::LogEntry& entry : sim->log()) {
        ASSERT_TRUE(entry.answered && entry.why.empty()) << orvsim::describeLogEntry(entry);
    }
}

TEST_F(ArmSession, ACommandIsCheckedWholeBeforeItsFirstFrame) {
    start(sampleSetup(1.0));
    sim->clearLog();
    const jorvane::ArmGeometry& g = arm->geometry();
    std::vector<std::int32_t> targets;
    for (const jorvane::JointGeometry& j : g.joints) {
        targets.push_back(j.encoderMin);
    }
    // The targets before it are valid, so a session that checked motor by motor while sending
    // would already have sent some of them.
    targets.back() = g.joints.back().encoderMax + 1;  // the last one out of range
    EXPECT_THROW(arm->moveEncoders(targets), MotorOutOfRangeException);
    // The same motor named twice has no single target, so the call is refused.
    EXPECT_THROW(arm->moveMotors({1, 1}, {1000, 1000}), std::invalid_argument);
    // The five motors have the indices 0 to 4.
    EXPECT_THROW(arm->moveEncoder(5, 0), std::out_of_range);
    EXPECT_THROW(arm->moveJoint(0, std::nan("")), std::invalid_argument);
    EXPECT_THROW(arm->moveTo(jorvane::Pose{5000, 0, 0, 0, 0, 0}), ZVK::NoSolutionException);
    for (const Request& r : requests()) {
        // Covers all five refused calls together, as the log was cleared before the first.
        EXPECT_NE(r[0], 'C') << "a refused command sent a target";
    }
}

TEST_F(ArmSession, ALostLineFailsTheRunningMotionAndSaysSo) {
    start(sampleSetup(1.0));
    arm->startPolling();
    jorvane::MoveOptions o;
    o.wait = false;
    const jorvane::Motion motion = arm->moveEncoder(1, 17000, o);
    // The line goes while the motor is still on its way. Nobody cancels the motion, so it has to
    // end by itself within the 10 s below.
    sim->closeLine();
    ASSERT_TRUE(motion.wait(10s));
    EXPECT_EQ(motion.outcome(), jorvane::MotionOutcome::kFailed);
    const jorvane::ArmState state = arm->snapshot();
    EXPECT_FALSE(state.lineHealthy);
    EXPECT_FALSE(state.lastError.empty());
}

TEST_F(ArmSession, ACallbackThatCallsItsOwnArmIsRefusedNotStuck) {
    start(sampleSetup(200.0));
    bool refused = false;
    jorvane::CalibrateOptions options;
    options.progress = [&](int, CArmControl::CalibrationStep) {
        // calibrate cannot go on until this callback returns, so a call from here that waited for
        // calibrate to finish would wait for ever. It has to throw instead.
        try {
            arm->readEncoders();
        } catch (const std::logic_error&) {
            refused = true;
        }
    };
    arm->calibrate(options);
    EXPECT_TRUE(refused);
}

}  // namespace
