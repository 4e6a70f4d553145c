/*
 * Exercises the connection object that owns a serial line and, once created, an arm on it, using a
 * virtual arm's device as the other end. The tests follow the order a caller goes through: name
 * the line by path or port number, open it alone or with a configuration, then use the arm. The
 * last test runs long waits on that arm and ends them from a second thread.
 */
#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <cstdlib>
#include <memory>
#include <stdexcept>
#include <string>
#include <thread>

#include "jorvane/arm/ArmConnection.h"
#include "jorvane/common/Exception.h"
#include "sim/VirtualArm.h"

namespace {

using Clock = std::chrono::steady_clock;
using jorvane::ArmConnection;
using jorvane::LineAddress;

const std::string kSampleConfig = JORVANE_SAMPLE_CONFIG;

class ArmConnectionTest : public ::testing::Test {
protected:
    void SetUp() override {
        orvsim::Setup setup = orvsim::Setup::arm(5);
        setup.timeFactor = 5.0;
        sim = std::make_unique<orvsim::VirtualArm>(setup);
        sim->start();
    }

    // Held by the fixture, so it outlives the connections, which are locals of the test bodies.
    std::unique_ptr<orvsim::VirtualArm> sim;
};

TEST_F(ArmConnectionTest, OpensTheLineAndCreatesTheArmFromTheConfiguration) {
    auto connection = ArmConnection::open(LineAddress::device(sim->devicePath()), kSampleConfig);
    EXPECT_TRUE(connection->firmwareAnswered());
    ASSERT_TRUE(connection->hasArm());
    EXPECT_EQ(connection->arm().motorCount(), 5);
    EXPECT_EQ(connection->device().name(), sim->devicePath());
    EXPECT_EQ(connection->device().description().baudRate, 57600);
    EXPECT_EQ(connection->device().description().readTimeout, 300);
    // A connection takes one arm; a second creation is refused instead of replacing the first.
    EXPECT_THROW(connection->createArm(kSampleConfig), std::logic_error);
}

TEST_F(ArmConnectionTest, ALineAloneHasNoArmUntilOneIsCreated) {
    auto connection = ArmConnection::openLine(LineAddress::device(sim->devicePath()));
    EXPECT_FALSE(connection->hasArm());
    EXPECT_THROW(connection->arm(), std::logic_error);
    // A configuration that cannot be read leaves the line usable and no arm.
    EXPECT_THROW(connection->createArm("/nonexistent/orvane5W.cfg"), ConfigFileOpenException);
    EXPECT_FALSE(connection->hasArm());
    // The earlier failure must leave nothing behind that would make this attempt count as a second
    // arm.
    connection->createArm(kSampleConfig);
    EXPECT_TRUE(connection->hasArm());
}

TEST_F(ArmConnectionTest, NumberedPortsFollowTheirEnvironmentVariable) {
    ::setenv("JORVANE_COM7", sim->devicePath().c_str(), 1);
    // The variable supplies the path that is opened, yet the device keeps the port's name; the
    // path shows up only in the address description below.
    auto connection = ArmConnection::open(LineAddress::port(7), kSampleConfig);
    EXPECT_EQ(connection->device().name(), "COM7");
    EXPECT_EQ(connection->address().describe(),
              "COM7 (" + sim->devicePath() + " from JORVANE_COM7)");
    ::unsetenv("JORVANE_COM7");
    // With the variable gone, port 7 falls back to the system device of the same number.
    EXPECT_EQ(LineAddress::port(7).describe(), "COM7 (/dev/ttyS7)");
}

TEST(LineAddressTest, RefusesPortsOutsideZeroToNine) {
    EXPECT_THROW(LineAddress::port(-1), std::invalid_argument);
    EXPECT_THROW(LineAddress::port(10), std::invalid_argument);
    EXPECT_THROW(ArmConnection::openLine(LineAddress::device("/nonexistent/tty")),
                 CannotOpenPortException);
}

// Every kind of wait ends soon after its check says so, long before its
// own end, and sends nothing of its own (the motor is not held).
TEST_F(ArmConnectionTest, ACancelCheckEndsEveryKindOfWait) {
    auto connection = ArmConnection::open(LineAddress::device(sim->devicePath()), kSampleConfig);
    CArmControl& arm = connection->arm();
    arm.setAllVelocityLimits(5);  // slow enough that no move ends on its own

    struct Case {
        const char* name;
        std::function<void()> wait;
    };
    // The limits of 60000 lie far beyond the bounds checked below, so a wait that ignored the
    // check could not pass by timing out.
    const Case cases[] = {
        {"joint", [&] { arm.moveMotorToEncoder(1, 8000, true, 10, 60000); }},
        {"whole arm",
         [&] {
             arm.moveAllMotorsToEncoders({8000, 8000, 8000, 8000, 8000}, true, 60000);
         }},
        {"calibration", [&] { arm.calibrateAllMotors(); }},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        // Written by the canceller thread and read by the waiting one, so it has to be atomic.
        std::atomic<bool> cancel{false};
        // Replaces the check of the previous round, whose flag no longer exists.
        arm.setCancelCheck([&cancel] { return cancel.load(); });
        std::thread canceller([&cancel] {
            std::this_thread::sleep_for(std::chrono::milliseconds(400));
            cancel = true;
        });
        // The canceller is already running when the clock starts, so part of its 400 ms may be
        // gone; the lower bound of 350 allows for that.
        const auto begin = Clock::now();
        EXPECT_THROW(c.wait(), WaitCancelledException);
        const auto took = Clock::now() - begin;
        // Joined before the flag goes out of scope, since the thread still refers to it.
        canceller.join();
        EXPECT_GE(took, std::chrono::milliseconds(350));
        // A poll in flight and one slice of sleep, with room for a busy machine.
        EXPECT_LT(took, std::chrono::milliseconds(2500));
    }
    // The last check refers to a flag that is gone, so it is removed before the arm is used again.
    arm.setCancelCheck({});
    arm.holdAllMotors();
}

}  // namespace
