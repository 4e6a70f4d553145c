// The serial line lost in the middle of a wait: the USB adapter pulled out
// (its device gone, the descriptor hung up) or the arm gone quiet behind it.
// The waits of a single-motor move, of calibration and of a Cartesian move
// have no time limit here, so the device error is the only way out of them:
// it must come within a few read time-outs, without the caller spinning.

#include <gtest/gtest.h>
#include <time.h>
#include <unistd.h>

#include <chrono>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <functional>
#include <future>
#include <memory>
#include <ostream>
#include <string>
#include <thread>
#include <vector>

#include "jorvane/arm/ArmConnection.h"
#include "jorvane/arm/CArmControl.h"
#include "jorvane/common/Exception.h"
#include "jorvane/config/ConfigFile.h"
#include "jorvane/kinematics/OrvaneKinematics5W.h"
#include "jorvane/transport/ArmLine.h"
#include "jorvane/transport/CCdlCOM.h"
#include "sim/ConfigSetup.h"
#include "sim/VirtualArm.h"

namespace {

using Clock = std::chrono::steady_clock;
using Request = std::vector<std::uint8_t>;
using namespace std::chrono_literals;

// Four read time-outs of 300 ms make 1.2 s; the rest is margin for a busy machine.
constexpr auto kFailureLimit = 3s;
// A hung call is reported and the process ended, not left to the CTest time-out.
constexpr auto kHangLimit = 20s;
// Waiting sleeps in poll; a busy loop would keep the processor near 100 %.
constexpr double kMaxCallerCpuShare = 0.2;
constexpr double kMaxProcessCpuShare = 0.5;

double cpuSeconds(clockid_t clock) {
    timespec t{};
    clock_gettime(clock, &t);
    return static_cast<double>(t.tv_sec) + static_cast<double>(t.tv_nsec) * 1e-9;
}

double secondsBetween(Clock::time_point from, Clock::time_point to) {
    return std::chrono::duration<double>(to - from).count();
}

std::int16_t word(const Request& r, std::size_t i) {
    return static_cast<std::int16_t>(r[i] << 8 | r[i + 1]);
}

bool isSearchStart(const Request& r) {
    return r.size() == 5 && r[0] == 'C' && (r[1] & 0x80) != 0 && r[2] == 8 &&
           std::abs(word(r, 3)) == 31000;
}

bool isTarget(const Request& r) {
    return r.size() == 5 && r[0] == 'C' && (r[1] & 0x80) == 0 && r[2] == 24;
}

bool isFinalCalibrationMove(const Request& r) {
    return isTarget(r) && std::abs(word(r, 3)) != 32000;
}

bool isStateRead(const Request& r) { return !r.empty() && r[0] == 'D'; }
bool isAllPositionsRead(const Request& r) { return !r.empty() && r[0] == 'N'; }

// True once `count` frames matching `then` have followed the first one
// matching `first`: the call is inside its wait.
bool seenThen(const std::vector<orvsim::LogEntry>& log,
              const std::function<bool(const Request&)>& first,
              const std::function<bool(const Request&)>& then, int count) {
    bool started = false;
    int seen = 0;
    for (const orvsim::LogEntry& entry : log) {
        if (!started) {
            started = first(entry.request);
        } else if (then(entry.request)) {
            ++seen;
        }
    }
    return started && seen >= count;
}

enum class Pull {
    kUnplugged,  // the adapter's device node gone and its descriptor hung up
    kSilent,     // the adapter still there, the arm behind it quiet
};

enum class Kind {
    kReturned,
    kDeviceRead,
    kDeviceWrite,
    kReadNotComplete,
    kWriteNotComplete,
    kOther
};

struct Outcome {
    Kind kind = Kind::kReturned;
    std::string what;
    Clock::time_point end;
    double wallSeconds = 0;
    double callerCpuSeconds = 0;
    double processCpuSeconds = 0;
};

const char* kindName(Kind kind) {
    switch (kind) {
        case Kind::kReturned:
            return "returned normally";
        case Kind::kDeviceRead:
            return "DeviceReadException";
        case Kind::kDeviceWrite:
            return "DeviceWriteException";
        case Kind::kReadNotComplete:
            return "ReadNotCompleteException";
        case Kind::kWriteNotComplete:
            return "WriteNotCompleteException";
        case Kind::kOther:
            return "another exception";
    }
    return "?";
}

Kind classify(const std::exception_ptr& error, std::string& what) {
    if (!error) {
        return Kind::kReturned;
    }
    try {
        std::rethrow_exception(error);
    } catch (const DeviceReadException& e) {
        what = e.what();
        return Kind::kDeviceRead;
    } catch (const DeviceWriteException& e) {
        what = e.what();
        return Kind::kDeviceWrite;
    } catch (const ReadNotCompleteException& e) {
        what = e.what();
        return Kind::kReadNotComplete;
    } catch (const WriteNotCompleteException& e) {
        what = e.what();
        return Kind::kWriteNotComplete;
    } catch (const std::exception& e) {
        what = e.what();
    } catch (...) {
        what = "not a std::exception";
    }
    return Kind::kOther;
}

// Runs call on a thread of its own, measuring that thread's processor time:
// the library has no threads, so that is all the processor the call costs.
Outcome runBounded(const std::function<void()>& call) {
    auto outcome = std::make_shared<std::promise<Outcome>>();
    std::future<Outcome> result = outcome->get_future();
    std::thread([call, outcome] {
        Outcome o;
        const Clock::time_point start = Clock::now();
        const double processStart = cpuSeconds(CLOCK_PROCESS_CPUTIME_ID);
        const double callerStart = cpuSeconds(CLOCK_THREAD_CPUTIME_ID);
        std::exception_ptr error;
        try {
            call();
        } catch (...) {
            error = std::current_exception();
        }
        o.callerCpuSeconds = cpuSeconds(CLOCK_THREAD_CPUTIME_ID) - callerStart;
        o.processCpuSeconds = cpuSeconds(CLOCK_PROCESS_CPUTIME_ID) - processStart;
        o.end = Clock::now();
        o.wallSeconds = secondsBetween(start, o.end);
        o.kind = classify(error, o.what);
        outcome->set_value(o);
    }).detach();
    if (result.wait_for(kHangLimit) != std::future_status::ready) {
        std::fprintf(stderr, "FATAL: the call did not return within %lld s of the line's loss\n",
                     static_cast<long long>(kHangLimit.count()));
        std::fflush(stderr);
        // The hung thread still uses the arm: nothing may be destroyed under it.
        std::_Exit(EXIT_FAILURE);
    }
    return result.get();
}

struct Scenario {
    const char* name;
    // Prepares the virtual arm's setup (stops, start positions).
    std::function<void(orvsim::Setup&)> prepare;
    // Runs on the created arm before the timed call (positions, ...).
    std::function<void(orvsim::VirtualArm&, CArmControl&)> arrange;
    // The call whose wait the line is lost in.
    std::function<void(CArmControl&)> call;
    // Holds once the call is inside its wait.
    std::function<bool(const std::vector<orvsim::LogEntry>&)> waiting;
};

struct Case {
    Scenario scenario;
    Pull pull;
};

void PrintTo(const Case& c, std::ostream* out) {
    *out << c.scenario.name << (c.pull == Pull::kUnplugged ? ", unplugged" : ", arm silent");
}

class LostLine : public ::testing::TestWithParam<Case> {
protected:
    void SetUp() override {
        char pattern[] = "/tmp/jorvane-lostline-XXXXXX";
        ASSERT_NE(::mkdtemp(pattern), nullptr);
        directory = pattern;
        linkPath = directory + "/arm";
    }

    void TearDown() override {
        connection.reset();
        sim.reset();
        std::error_code ignored;
        std::filesystem::remove_all(directory, ignored);
    }

    void start(const Scenario& scenario) {
        orvsim::Setup setup = orvsim::Setup::arm(5);
        orvsim::applyConfig(JORVANE_SAMPLE_CONFIG, setup);
        setup.timeFactor = 1.0;  // moves take seconds, so the loss comes mid-wait
        setup.linkPath = linkPath;
        if (scenario.prepare) {
            scenario.prepare(setup);
        }
        sim = std::make_unique<orvsim::VirtualArm>(setup);
        sim->start();
        openArm();
        if (scenario.arrange) {
            scenario.arrange(*sim, arm());
        }
        sim->clearLog();
    }

    // Through the link, as a user names the adapter.
    void openArm() {
        connection = jorvane::ArmConnection::open(jorvane::LineAddress::device(linkPath),
                                                  JORVANE_SAMPLE_CONFIG);
        ASSERT_TRUE(connection->firmwareAnswered());
    }

    CArmControl& arm() { return connection->arm(); }

    void pull(Pull how) {
        if (how == Pull::kUnplugged) {
            sim->closeLine();
            ::unlink(linkPath.c_str());
        } else {
            sim->injectFault({orvsim::FaultKind::kSilent, -1, -1, 1.0});
        }
    }

    std::string directory;
    std::string linkPath;
    // Torn down in this order: the connection, then the arm's peer.
    std::unique_ptr<orvsim::VirtualArm> sim;
    std::unique_ptr<jorvane::ArmConnection> connection;
};

TEST_P(LostLine, EndsTheWaitWithTheDeviceErrorWithoutSpinning) {
    const Case& c = GetParam();
    ASSERT_NO_FATAL_FAILURE(start(c.scenario));

    Clock::time_point pulledAt{};
    std::thread puller([&] {
        if (sim->waitForLog(c.scenario.waiting, 10s)) {
            pulledAt = Clock::now();
            pull(c.pull);
        }
    });
    CArmControl& armRef = arm();
    const Outcome outcome = runBounded([&] { c.scenario.call(armRef); });
    puller.join();

    ASSERT_NE(pulledAt, Clock::time_point{})
        << "the call never reached its wait; it " << kindName(outcome.kind) << " " << outcome.what;
    SCOPED_TRACE(std::string(kindName(outcome.kind)) + ": " + outcome.what);
    if (c.pull == Pull::kUnplugged) {
        EXPECT_TRUE(outcome.kind == Kind::kDeviceRead || outcome.kind == Kind::kDeviceWrite ||
                    outcome.kind == Kind::kReadNotComplete);
    } else {
        EXPECT_EQ(outcome.kind, Kind::kReadNotComplete);
    }
    EXPECT_NE(outcome.what.find("'" + linkPath + "'"), std::string::npos)
        << "the message names the port";
    const double afterLoss = secondsBetween(pulledAt, outcome.end);
    EXPECT_LT(afterLoss, std::chrono::duration<double>(kFailureLimit).count());
    EXPECT_LT(outcome.callerCpuSeconds, kMaxCallerCpuShare * outcome.wallSeconds)
        << "the caller used " << outcome.callerCpuSeconds << " s of processor in "
        << outcome.wallSeconds << " s";
    EXPECT_LT(outcome.processCpuSeconds, kMaxProcessCpuShare * outcome.wallSeconds)
        << "the process used " << outcome.processCpuSeconds << " s of processor in "
        << outcome.wallSeconds << " s";
    RecordProperty("outcome", kindName(outcome.kind));
    RecordProperty("seconds_after_loss", std::to_string(afterLoss));
    RecordProperty("caller_cpu_share",
                   std::to_string(outcome.callerCpuSeconds / outcome.wallSeconds));

    if (c.pull == Pull::kSilent) {
        // The arm speaks again: the same objects carry on.
        sim->clearFaults();
        EXPECT_NO_THROW(arm().readMotorEncoder(0, true));
        return;
    }

    // Every further call fails at once as well, and closing does not hang.
    const Outcome again = runBounded([&] { armRef.readMotorEncoder(0, true); });
    EXPECT_NE(again.kind, Kind::kReturned);
    EXPECT_NE(again.kind, Kind::kOther) << again.what;
    EXPECT_LT(again.wallSeconds, std::chrono::duration<double>(kFailureLimit).count());
    const Outcome closing = runBounded([&] { connection.reset(); });
    EXPECT_EQ(closing.kind, Kind::kReturned) << closing.what;
    EXPECT_LT(closing.wallSeconds, 2.0);

    // Until the adapter is back there is nothing to open; then it all works again.
    EXPECT_THROW(CCdlCOM(jorvane::kArmLine, linkPath), CannotOpenPortException);
    sim->reopenLine();
    ASSERT_NO_FATAL_FAILURE(openArm());
    EXPECT_NO_THROW(arm().readMotorEncoder(0, true));
}

std::vector<std::int32_t> midRange(const CArmControl& arm,
                                   const std::vector<std::int32_t>& offsets) {
    std::vector<std::int32_t> encoders;
    for (int i = 0; i < arm.motorCount(); ++i) {
        const CMotBase& m = arm.robotBase().motor(i);
        encoders.push_back((m.encoderMin() + m.encoderMax()) / 2 +
                           offsets[static_cast<std::size_t>(i)]);
    }
    return encoders;
}

void standAt(orvsim::VirtualArm& sim, const std::vector<std::int32_t>& encoders) {
    for (std::size_t i = 0; i < encoders.size(); ++i) {
        sim.setEncoderPosition(static_cast<int>(i), encoders[i]);
    }
}

// Stops beyond every configured range: motors never stall short of a target.
void wideStops(orvsim::Setup& setup) {
    for (orvsim::MotorSetup& m : setup.motors) {
        m.lowerStop = -32000;
        m.upperStop = 32000;
    }
}

const Scenario kMotorWait{"MotorWaitWithoutLimit", wideStops,
                          [](orvsim::VirtualArm& sim, CArmControl& arm) {
                              standAt(sim, midRange(arm, {0, 0, 0, 0, 0}));
                          },
                          [](CArmControl& arm) {
                              const std::int32_t far = midRange(arm, {8000, 0, 0, 0, 0})[0];
                              arm.moveMotorToEncoder(0, far, true, 100, 0);
                          },
                          [](const std::vector<orvsim::LogEntry>& log) {
                              return seenThen(log, isTarget, isStateRead, 2);
                          }};

const Scenario kStopSearch{"CalibrationStopSearch", nullptr, nullptr,
                           [](CArmControl& arm) { arm.calibrateAllMotors(); },
                           [](const std::vector<orvsim::LogEntry>& log) {
                               return seenThen(log, isSearchStart, isStateRead, 2);
                           }};

// Every motor starts just short of the stop its calibration searches, so
// the search ends at once and the long move away from it follows.
const Scenario kFinalCalibrationMove{
    "CalibrationFinalMove",
    [](orvsim::Setup& setup) {
        ConfigFile config(JORVANE_SAMPLE_CONFIG);
        for (std::size_t i = 0; i < setup.motors.size(); ++i) {
            orvsim::MotorSetup& m = setup.motors[i];
            const bool searchesUp = config.readMotorCalibration(static_cast<int>(i)).dir == 0;
            m.startPosition = searchesUp ? m.upperStop - 200 : m.lowerStop + 200;
        }
    },
    nullptr, [](CArmControl& arm) { arm.calibrateAllMotors(); },
    [](const std::vector<orvsim::LogEntry>& log) {
        return seenThen(log, isFinalCalibrationMove, isStateRead, 2);
    }};

const Scenario kCartesianMove{
    "CartesianMove", wideStops,
    [](orvsim::VirtualArm& sim, CArmControl& arm) {
        standAt(sim, midRange(arm, {0, 0, 0, 0, 0}));
    },
    [](CArmControl& arm) {
        ZVK::OrvaneKinematics5W model;
        std::vector<ZVK::JointParameters> joints;
        for (int i = 0; i < arm.motorCount(); ++i) {
            joints.push_back(arm.robotBase().motor(i).jointParameters());
        }
        const EffectorDescription& e = arm.robotBase().effector();
        model.configure({e.segment1, e.segment2, e.segment3}, joints);
        std::vector<double> pose;
        model.forwardKinematics(pose, midRange(arm, {4000, -3000, 4000, 0, 0}));
        arm.moveToPose(pose, true);
    },
    [](const std::vector<orvsim::LogEntry>& log) {
        return seenThen(log, isTarget, isAllPositionsRead, 2);
    }};

std::string caseName(const ::testing::TestParamInfo<Case>& info) {
    return std::string(info.param.scenario.name) +
           (info.param.pull == Pull::kUnplugged ? "_Unplugged" : "_ArmSilent");
}

INSTANTIATE_TEST_SUITE_P(
    Waits, LostLine,
    ::testing::Values(Case{kMotorWait, Pull::kUnplugged}, Case{kMotorWait, Pull::kSilent},
                      Case{kStopSearch, Pull::kUnplugged}, Case{kStopSearch, Pull::kSilent},
                      Case{kFinalCalibrationMove, Pull::kUnplugged},
                      Case{kFinalCalibrationMove, Pull::kSilent},
                      Case{kCartesianMove, Pull::kUnplugged}, Case{kCartesianMove, Pull::kSilent}),
    caseName);

}  // namespace
