// The virtual arm as the library's real peer: the serial device and the
// CRC protocol talk to it over its pseudo-terminal.

#include <gtest/gtest.h>

#include <fcntl.h>
#include <sys/file.h>
#include <sys/ioctl.h>
#include <unistd.h>

#include <algorithm>
#include <array>
#include <chrono>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "jorvane/common/Exception.h"
#include "jorvane/transport/ArmLine.h"
#include "jorvane/transport/CCdlCOM.h"
#include "jorvane/transport/CCplSerialCRC.h"
#include "sim/VirtualArm.h"

namespace {

using jorvane::kArmLine;
using jorvane::kMasterBusAddress;
using namespace std::chrono_literals;
using Bytes = std::vector<std::uint8_t>;
using Clock = std::chrono::steady_clock;
using orvsim::FaultKind;
using orvsim::FaultRule;
using orvsim::LogEntry;
using orvsim::VirtualArm;

// One reply as the protocol hands it over. bytes[0] is the reply code, the command's letter in
// lower case, and length leaves out the CRC: the 'X' reply of length 181 takes 183 bytes on the
// line. The buffer starts zeroed, so bytes past the reply read as 0.
struct Answer {
    std::array<std::uint8_t, kAnswerBufferSize> bytes{};
    std::uint8_t length = 0;
    // Joins two bytes, high one first, and the cast to 16 bits restores the sign: 0x0B 0xB8 gives
    // 3000, 0x86 0xE8 gives -31000. It also reads at + 1, so at must stay below the last index.
    int signed16(std::size_t at) const {
        return static_cast<std::int16_t>((bytes[at] << 8) | bytes[at + 1]);
    }
};

// Counts requests, not answers, so each retry of a command adds one.
std::size_t framesWithCode(const std::vector<LogEntry>& log, std::uint8_t code) {
    std::size_t n = 0;
    for (const LogEntry& e : log) {
        n += (!e.request.empty() && e.request[0] == code) ? 1 : 0;
    }
    return n;
}

// A running virtual arm and the library's device and protocol on it.
class SimOverThePty : public ::testing::Test {
protected:
    // The arm must run before its path is asked for, and the device must exist before init talks
    // through it. When init throws, arm and device are already set, so a test can catch the
    // exception and still read the arm's log.
    void startArm(orvsim::ArmSetup setup, std::uint8_t address = kMasterBusAddress) {
        arm = std::make_unique<VirtualArm>(std::move(setup));
        arm->start();
        device = std::make_unique<CCdlCOM>(kArmLine, arm->devicePath());
        initialised = protocol.init(*device, address);
    }
    // Pads the command with zeros to the full buffer size, because the protocol gets a bare
    // pointer and no length. Its exceptions pass through to the test.
    Answer exchange(const Bytes& command) {
        Bytes packet = command;
        packet.resize(kAnswerBufferSize, 0);
        Answer a;
        protocol.exchange(packet.data(), a.bytes.data(), a.length);
        return a;
    }

    Answer state(std::uint8_t slave) { return exchange({'D', slave}); }

    // Members are destroyed from the bottom up: the protocol, then the device it talks through,
    // then the arm whose line that device has open. Keep this order.
    std::unique_ptr<VirtualArm> arm;
    std::unique_ptr<CCdlCOM> device;
    CCplSerialCRC protocol;
    bool initialised = false;
};

TEST_F(SimOverThePty, FirmwareQueryGivesTheSetVersionAndTheCommandTableLengthFollows) {
    struct Case {
        std::uint8_t version;
        std::uint8_t revision;
        std::uint8_t xLength;
    };
    // The length of the 'X' reply depends on the firmware, so a protocol with one fixed length
    // table would fail at least two of these cases.
    for (const Case& c : {Case{4, 42, 181}, Case{4, 16, 127}, Case{2, 0, 139}}) {
        orvsim::ArmSetup setup = orvsim::ArmSetup::arm(5);
        setup.firmwareVersion = c.version;
        setup.firmwareRevision = c.revision;
        // The device is closed before startArm replaces the arm it is connected to. A new protocol
        // object carries nothing over from the version of the round before.
        device.reset();
        protocol = CCplSerialCRC{};
        startArm(setup);
        ASSERT_TRUE(initialised);
        // No case has -1 as its version or revision, so outputs left unwritten fail the checks.
        std::int16_t version = -1;
        std::int16_t revision = -1;
        protocol.getMasterFirmware(version, revision);
        EXPECT_EQ(version, c.version);
        EXPECT_EQ(revision, c.revision);
        EXPECT_EQ(exchange({'X'}).length, c.xLength);
        EXPECT_EQ(exchange({'Z'}).bytes[0], 'z');
    }
}

TEST(SimTrace, TellsEveryFrameInAndOutWithATimeStamp) {
    orvsim::ArmSetup setup = orvsim::ArmSetup::arm(5);
    std::vector<std::string> lines;
    // The arm serves while the test goes on, so the trace may be called from another thread. The
    // mutex and lines are declared before the arm and therefore outlive it.
    std::mutex linesMutex;
    setup.trace = [&](const std::string& line) {
        std::lock_guard<std::mutex> lock(linesMutex);
        lines.push_back(line);
    };
    VirtualArm arm(setup);
    arm.start();
    {
        CCdlCOM device(kArmLine, arm.devicePath());
        CCplSerialCRC protocol;
        protocol.init(device, kMasterBusAddress);
    }
    // The checks below read lines without the lock, so the arm has to be stopped first. init makes
    // one query, which gives one line in and one line out.
    arm.stop();
    ASSERT_EQ(lines.size(), 2U);
    EXPECT_EQ(lines[0].front(), '[');
    // 0x42 is 'B' and 0x62 is 'b'; the 04 2A in the reply is version 4, revision 42.
    EXPECT_NE(lines[0].find("] -> 42  B master firmware"), std::string::npos) << lines[0];
    EXPECT_NE(lines[1].find("] <- 62 04 2A C1 22"), std::string::npos) << lines[1];
}

TEST_F(SimOverThePty, EachFaultMakesTheProtocolRetryAndRecoverOrFail) {
    struct Case {
        const char* name;
        FaultKind kind;
        int count;
        std::size_t frames;  // 'D' frames the library sends
        bool recovers;
    };
    // The protocol sends a command at most four times. A fault that hits n answers costs n + 1
    // frames, so three truncations still recover on the fourth. Four faults, or a count of -1,
    // which does not run out, use up all four frames and end in an exception.
    const Case cases[] = {
        {"dropped once", FaultKind::kDrop, 1, 2, true},
        {"bad CRC once", FaultKind::kCorruptCrc, 1, 2, true},
        {"truncated three times", FaultKind::kTruncate, 3, 4, true},
        {"garbage once", FaultKind::kGarbage, 1, 2, true},
        {"late once", FaultKind::kLate, 1, 2, true},
        {"dropped four times", FaultKind::kDrop, 4, 4, false},
        {"bad CRC four times", FaultKind::kCorruptCrc, 4, 4, false},
        {"silent", FaultKind::kSilent, -1, 4, false},
    };
    startArm(orvsim::ArmSetup::arm(5));
    ASSERT_TRUE(initialised);
    for (const Case& c : cases) {
        arm->clearFaults();
        // Let a late answer of the case before arrive and be purged.
        std::this_thread::sleep_for(500ms);
        // Cleared after the pause and before the exchange, so that the count at the end of the
        // loop holds this case's frames alone.
        arm->clearLog();
        arm->injectFault(FaultRule{c.kind, 'D', c.count, 1.0});
        if (c.recovers) {
            const Answer a = state(1);
            EXPECT_EQ(a.length, 8) << c.name;
            EXPECT_EQ(a.bytes[0], 'd') << c.name;
        } else if (c.kind == FaultKind::kCorruptCrc) {
            // A reply that arrives whole with a bad CRC ends in a different exception from one
            // that does not arrive in time.
            EXPECT_THROW(state(1), WrongCRCException) << c.name;
        } else {
            EXPECT_THROW(state(1), ReadNotCompleteException) << c.name;
        }
        EXPECT_EQ(framesWithCode(arm->log(), 'D'), c.frames) << c.name;
    }
    // Faults on one code leave the others alone, and clearing ends them.
    arm->clearFaults();
    arm->injectFault(FaultRule{FaultKind::kSilent, 'D', -1, 1.0});
    EXPECT_EQ(exchange({'Z'}).bytes[0], 'z');
    arm->clearFaults();
    EXPECT_EQ(state(1).length, 8);
}

// Starts a new arm on each call, so that its fault sequence begins again from the seed. Returns
// the log's reason for each frame in order, which makes two runs comparable as a whole, number of
// retries included.
std::vector<std::string> reasonsAfterCorruptedPolls(std::uint32_t seed) {
    orvsim::ArmSetup setup = orvsim::ArmSetup::arm(5);
    setup.faultSeed = seed;
    VirtualArm arm(setup);
    arm.start();
    CCdlCOM device(kArmLine, arm.devicePath());
    CCplSerialCRC protocol;
    protocol.init(device, kMasterBusAddress);
    // With 0.4 per answer a poll needs about 1 + 0.4 + 0.16 + 0.064 = 1.6 frames, so 30 polls log
    // about 49, some 19 of them corrupted. All four attempts fail in about one poll of 40 (0.4 to
    // the fourth power is 0.026), which the loop has to survive.
    arm.injectFault(FaultRule{FaultKind::kCorruptCrc, 'Z', -1, 0.4});
    arm.clearLog();
    std::array<std::uint8_t, kAnswerBufferSize> packet{'Z'};
    std::array<std::uint8_t, kAnswerBufferSize> answer{};
    std::uint8_t length = 0;
    for (int i = 0; i < 30; ++i) {
        try {
            protocol.exchange(packet.data(), answer.data(), length);
        } catch (const WrongCRCException&) {
            // four bad answers in a row: the next poll starts afresh
        }
    }
    std::vector<std::string> reasons;
    for (const LogEntry& e : arm.log()) {
        reasons.push_back(e.why);
    }
    return reasons;
}

TEST(SimFaults, ProbableFaultsAreReproducibleFromTheirSeed) {
    const std::vector<std::string> first = reasonsAfterCorruptedPolls(7);
    const std::size_t corrupted =
        static_cast<std::size_t>(std::count(first.begin(), first.end(), "fault: CRC corrupted"));
    // The two bounds show that faults strike some answers and spare others; a rule that hit none
    // or all would also repeat exactly and prove nothing.
    EXPECT_GT(corrupted, 5U);
    EXPECT_LT(corrupted, first.size() - 5);
    EXPECT_EQ(reasonsAfterCorruptedPolls(7), first);
    // Without this check an arm that ignored its seed could pass the one above.
    EXPECT_NE(reasonsAfterCorruptedPolls(8), first);
}

TEST_F(SimOverThePty, WaitForLogSeesFramesAsTheyComeAndGivesUpAtItsLimit) {
    startArm(orvsim::ArmSetup::arm(5));
    arm->clearLog();
    const auto hasEcho = [](const std::vector<LogEntry>& log) {
        return framesWithCode(log, 'Z') > 0;
    };
    // Nothing has been sent since the log was cleared, so this wait has to run out.
    EXPECT_FALSE(arm->waitForLog(hasEcho, 50ms));
    // Sends while the main thread is already waiting. The handler is needed because an exception
    // that leaves a thread's function ends the whole program.
    std::thread later([this] {
        std::this_thread::sleep_for(50ms);
        try {
            exchange({'Z'});
        } catch (const Exception&) {
            // the wait below then fails
        }
    });
    // EXPECT and not ASSERT: a return before join would destroy a joinable thread, which also ends
    // the program. The thread uses the fixture, so it must finish before the test does.
    EXPECT_TRUE(arm->waitForLog(hasEcho, 2s));
    later.join();
}

TEST_F(SimOverThePty, ALateAnswerComesAfterTheReadLimit) {
    startArm(orvsim::ArmSetup::arm(5));
    arm->injectFault(FaultRule{FaultKind::kLate, 'Z', 1, 1.0});
    arm->clearLog();
    EXPECT_EQ(exchange({'Z'}).bytes[0], 'z');
    const std::vector<LogEntry> log = arm->log();
    ASSERT_GE(log.size(), 2U);
    EXPECT_EQ(log[0].why, "fault: late");
    // The retry goes out about 300 ms after the first frame, while the first answer is not due for
    // at least 400 ms. The 'z' above therefore comes from the second frame.
    EXPECT_GE(log[0].answerDue - log[0].time, 400ms);
    EXPECT_GE(log[1].time - log[0].time, 250ms);  // the library's retry
}

TEST_F(SimOverThePty, FramesForAnotherAddressGetNoAnswer) {
    // The library on address 25 asks for the firmware four times, in vain.
    EXPECT_THROW(startArm(orvsim::ArmSetup::arm(5), 25), ReadNotCompleteException);
    const std::vector<LogEntry> log = arm->log();
    EXPECT_EQ(framesWithCode(log, 'B'), 4U);
    // The arm logs frames it leaves unanswered together with the reason, which tells a refused
    // address from a lost frame.
    for (const LogEntry& e : log) {
        EXPECT_FALSE(e.answered);
        EXPECT_EQ(e.why, "other address");
    }
}

TEST_F(SimOverThePty, OnlyTheNmpKindAnswersTheProbe) {
    startArm(orvsim::ArmSetup::arm(5));
    EXPECT_EQ(exchange({'A', 0, 0}).length, 2);
    // The kind changes while the arm runs. The probe 'A' 0 0 then goes unanswered, and the last
    // check shows that the arm still serves 'A' with other arguments.
    arm->setMotorKind(orvsim::MotorKind::kClassic);
    EXPECT_THROW(exchange({'A', 0, 0}), ReadNotCompleteException);
    EXPECT_EQ(exchange({'A', 1, 1}).length, 2);
}

TEST_F(SimOverThePty, AMotorArrivesAtTheRateItsLimitsAllow) {
    orvsim::ArmSetup setup = orvsim::ArmSetup::arm(5);
    // Simulated time runs five times as fast as the clock, so the move of 3.2 s takes about 0.64 s
    // of real time.
    setup.timeFactor = 5.0;
    startArm(setup);
    // 100 speed units = 1000 counts/s, 50 accel units = 5000 counts/s^2:
    // 0.2 s to speed, 2.8 s cruising, 0.2 s braking for 3000 counts.
    exchange({'O', 3, 50, 0, 0, 0, 0, 100, 0, 100, 0, 0});
    // Cleared after the limits are set, so that entry 0 of the log is the target command checked
    // at the end.
    arm->clearLog();
    const double start = arm->simulatedSeconds();
    EXPECT_EQ(exchange({'C', 3, 24, 0x0B, 0xB8}).bytes[1], 1);
    int status = 0;
    int seenMoving = 0;
    // A limit in real time, so that a motor that never comes to rest fails the test instead of
    // hanging it.
    const auto limit = Clock::now() + 5s;
    while (Clock::now() < limit) {
        const Answer a = state(3);
        status = a.bytes[2];
        if (status != orvsim::kStatusMoving) {
            break;
        }
        ++seenMoving;
        std::this_thread::sleep_for(5ms);
    }
    const double took = arm->simulatedSeconds() - start;
    EXPECT_EQ(status, orvsim::kStatusAtRest);
    EXPECT_GT(seenMoving, 5);
    // The span starts before the command is sent and ends at the first poll that sees rest, so it
    // can exceed 3.2 s by a poll and some exchanges, each counted five times over.
    EXPECT_GT(took, 3.1);
    EXPECT_LT(took, 3.6);
    const Answer a = state(3);
    EXPECT_EQ(a.signed16(3), 3000);
    EXPECT_EQ(a.signed16(5), 0);
    EXPECT_EQ(arm->log().at(0).decoded, "C slave 3 target 3000 flag 24");
}

TEST_F(SimOverThePty, TheStopSearchComesToRestAtTheStop) {
    orvsim::ArmSetup setup = orvsim::ArmSetup::arm(5);
    setup.timeFactor = 20.0;
    // motors[1] is slave 2, since the array counts from 0 and slaves from 1.
    setup.motors[1].lowerStop = -15000;
    setup.motors[1].upperStop = 6000;
    setup.motors[1].startPosition = 1000;
    startArm(setup);
    // As calibration does it: declare -31000, aim for 32000, poll every
    // 300 ms until two velocities add up to 0.
    exchange({'C', 0x82, 8, 0x86, 0xE8});
    exchange({'C', 2, 24, 0x7D, 0x00});
    // Starts at a value other than 0, so that a first poll before the motor has moved cannot end
    // the search: 100 + 0 is not 0. It takes a second poll at velocity 0.
    int previous = 100;
    Answer a;
    int polls = 0;
    for (; polls < 40; ++polls) {
        a = state(2);
        if (previous + a.signed16(5) == 0) {
            break;
        }
        previous = a.signed16(5);
        // 15 ms of real time are 300 ms of simulated time at factor 20.
        std::this_thread::sleep_for(300ms / 20);
    }
    EXPECT_LT(polls, 40);
    EXPECT_GT(polls, 3);
    // The start at 1000 was declared to be -31000. The upper stop at 6000 lies 5000 counts further
    // on, so it reads -26000.
    EXPECT_EQ(a.signed16(3), -31000 + 5000);
    EXPECT_EQ(a.bytes[2], orvsim::kStatusAtRest);
    // The stop now reads 500: move off it to 4000.
    exchange({'C', 0x82, 8, 0x01, 0xF4});
    EXPECT_EQ(state(2).signed16(3), 500);
    // Declaring a position changes what the motor reports, not where it stands: it reads 500 and
    // is still at the stop.
    EXPECT_EQ(arm->motor(1).physical, 6000);
}

TEST_F(SimOverThePty, ACrashShowsInTheStatusUntilTheNextCommand) {
    startArm(orvsim::ArmSetup::arm(5));
    // crash counts motors from 0, so 4 is slave 5, whose state is byte 5 of the 'N' reply.
    arm->crash(4);
    EXPECT_EQ(state(5).bytes[2], orvsim::kStatusCrashed);
    const Answer all = exchange({'N', 1, 0});
    EXPECT_EQ(all.bytes[5], orvsim::kStatusCrashed);
    // Flag 8 only declares the present position to be 0; a command without any movement is enough
    // to end the crashed state.
    exchange({'C', 5, 8, 0, 0});
    EXPECT_EQ(state(5).bytes[2], orvsim::kStatusAtRest);
}

TEST_F(SimOverThePty, APulledLineFailsTheLibraryAndAReopenedOneServesAgain) {
    startArm(orvsim::ArmSetup::arm(5));
    const std::string before = arm->devicePath();
    arm->closeLine();
    EXPECT_THROW(exchange({'Z'}), Exception);
    // The old device is bound to the closed line, so it is dropped and a new one opened on the
    // path the arm gives after reopening.
    device.reset();
    arm->reopenLine();
    device = std::make_unique<CCdlCOM>(kArmLine, arm->devicePath());
    EXPECT_TRUE(protocol.init(*device, kMasterBusAddress));
    EXPECT_EQ(exchange({'Z'}).bytes[0], 'z');
}

TEST_F(SimOverThePty, TheDeviceCanBeOpenedAndClosedRepeatedly) {
    startArm(orvsim::ArmSetup::arm(5));
    for (int i = 0; i < 5; ++i) {
        // The reset must come first: make_unique alone would open the new device while the old one
        // still held the line.
        device.reset();
        device = std::make_unique<CCdlCOM>(kArmLine, arm->devicePath());
        protocol = CCplSerialCRC{};
        ASSERT_TRUE(protocol.init(*device, kMasterBusAddress)) << "opening " << i;
    }
}

#ifdef TIOCGEXCL
// O_NOCTTY keeps the line from becoming the test's controlling terminal. The result is true only
// when the query itself reports 1.
bool lineExclusive(const std::string& path) {
    const int fd = ::open(path.c_str(), O_RDWR | O_NOCTTY);  // root may open it anyway
    int exclusive = -1;
    if (fd >= 0) {
        ::ioctl(fd, TIOCGEXCL, &exclusive);
        ::close(fd);
    }
    return exclusive == 1;
}

TEST(SimLine, ExclusiveUseEndsWithItsUserEvenIfItNeverReleasedIt) {
    VirtualArm arm(orvsim::ArmSetup::arm(5));
    arm.start();
    const std::string path = arm.devicePath();
    // What a killed library leaves: its lock dies with it, exclusive mode stays.
    const int fd = ::open(path.c_str(), O_RDWR | O_NOCTTY);
    ASSERT_GE(fd, 0);
    ASSERT_EQ(::flock(fd, LOCK_EX | LOCK_NB), 0);
    ASSERT_EQ(::ioctl(fd, TIOCEXCL), 0);
    // Gives the arm time to act on the line, so the next check shows that it leaves a user with a
    // live lock alone.
    std::this_thread::sleep_for(300ms);
    EXPECT_TRUE(lineExclusive(path));  // kept while its user holds the lock
    ::close(fd);
    // Closing the descriptor released the lock, but nobody cleared exclusive mode. The arm gets up
    // to 2 s to do so, and the check after the loop decides.
    const auto end = Clock::now() + 2s;
    while (lineExclusive(path) && Clock::now() < end) {
        std::this_thread::sleep_for(20ms);
    }
    EXPECT_FALSE(lineExclusive(path));
}
#endif

TEST_F(SimOverThePty, LinePacingDelaysAnswersByTheirLineTime) {
    orvsim::ArmSetup setup = orvsim::ArmSetup::arm(5);
    setup.linePacing = true;
    setup.turnaround = 2ms;
    startArm(setup);
    arm->clearLog();
    const auto start = Clock::now();
    exchange({'X'});  // 6 bytes out, 183 back: about 33 ms on the line
    const auto took = Clock::now() - start;
    // The lower bound shows that the pacing took effect. The upper one stays under the read limit
    // of 300 ms, so the answer came without a retry.
    EXPECT_GE(took, 30ms);
    EXPECT_LT(took, 290ms);
    const LogEntry e = arm->log().at(0);
    // 33 ms of line time and 2 ms of turnaround make about 35 ms.
    EXPECT_GE(e.answerDue - e.time, 34ms);
}

}  // namespace
