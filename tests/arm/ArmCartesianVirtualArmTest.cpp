/*
 * Checks pose reads and pose moves of the arm object by comparing them with a separately
 * configured kinematics model, or with the arm's own inverse, while a simulated arm plays the
 * hardware. start() has to come first: it launches the simulation, creates the arm and fills the
 * joints and segments that a model needs. The tests then set encoder positions directly in the
 * simulation, clear its log, order a move, and look at the commands logged and the positions
 * reached.
 */
#include <gtest/gtest.h>

#include <chrono>
#include <cmath>
#include <cstdint>
#include <cstdlib>
#include <memory>
#include <string>
#include <vector>

#include "jorvane/arm/CArmControl.h"
#include "jorvane/kinematics/OrvaneKinematics5W.h"
#include "jorvane/kinematics/OrvaneKinematics6RT.h"
#include "support/VirtualArmFixture.h"

namespace {

constexpr auto kArrivalLimit = std::chrono::seconds(20);

// Cartesian reads and moves of the arm object against the virtual arm, with
// the sample configurations.
class ArmCartesianVirtualArm : public ::testing::Test, protected jorvane_test::VirtualArmFixture {
protected:
    void start(int motorCount, const std::string& configFile) {
        orvsim::Setup setup = orvsim::Setup::arm(motorCount);
        openAllStops(setup);
        setup.timeFactor = 50.0;
        startVirtualArm(setup);
        createArm(configFile);
        ASSERT_EQ(arm().motorCount(), motorCount);
        for (int i = 0; i < motorCount; ++i) {
            joints.push_back(arm().robotBase().motor(i).jointParameters());
        }
        const EffectorDescription& e = arm().robotBase().effector();
        segments = {e.segment1, e.segment2, e.segment3, e.segment4};
        // The kinematics take two segments fewer than there are motors, so five motors keep three
        // and drop segment4, while six motors keep all four.
        segments.resize(static_cast<std::size_t>(motorCount - 2));
    }

    // Every motor standing in the middle of its range, plus an offset.
    std::vector<std::int32_t> midRange(const std::vector<std::int32_t>& offsets) {
        // The arm must exist already, and offsets needs an entry for each motor. A range of 500 to
        // 17500 with an offset of -1200 gives 9000 - 1200 = 7800.
        std::vector<std::int32_t> encoders;
        for (int i = 0; i < arm().motorCount(); ++i) {
            const CMotBase& m = arm().robotBase().motor(i);
            encoders.push_back((m.encoderMin() + m.encoderMax()) / 2 +
                               offsets[static_cast<std::size_t>(i)]);
        }
        return encoders;
    }

    void standAt(const std::vector<std::int32_t>& encoders) {
        for (std::size_t i = 0; i < encoders.size(); ++i) {
            sim->setEncoderPosition(static_cast<int>(i), encoders[i]);
        }
    }

    // Looks at the simulation's own encoders, not at values the arm object holds, so it proves the
    // motors moved.
    bool arrivedAt(const std::vector<std::int32_t>& targets) const {
        return sim->waitUntil(
            [&](const orvsim::VirtualArm& a) {
                for (std::size_t i = 0; i < targets.size(); ++i) {
                    // The bound is strict: 98 counts away passes, 99 does not.
                    if (std::abs(a.motor(static_cast<int>(i)).encoder - targets[i]) >= 99) {
                        return false;
                    }
                }
                return true;
            },
            kArrivalLimit);
    }

    int targetCommandsSent() const {
        int count = 0;
        for (const orvsim::LogEntry& entry : sim->log()) {
            // The size test comes first because an empty request has no byte 0. The whole log is
            // counted, so a test clears it just before the move it measures.
            count += entry.request.size() > 0 && entry.request[0] == 'C';
        }
        return count;
    }

    std::vector<ZVK::JointParameters> joints;
    std::vector<double> segments;
};

TEST_F(ArmCartesianVirtualArm, FiveMotorArmReadsAndMovesToPoses) {
    start(5, JORVANE_SAMPLE_CONFIG_DIR "/orvane5W.cfg");
    ZVK::OrvaneKinematics5W model;
    model.configure(segments, joints);

    // The simulation and the model get the same encoder values, so both poses should agree to
    // floating-point precision.
    const auto present = midRange({0, 0, 0, 0, 0});
    standAt(present);
    double x, y, z, phi, theta, psi;
    arm().readPose(x, y, z, phi, theta, psi, true);
    std::vector<double> expected;
    model.forwardKinematics(expected, present);
    EXPECT_DOUBLE_EQ(x, expected[0]);
    EXPECT_DOUBLE_EQ(y, expected[1]);
    EXPECT_DOUBLE_EQ(z, expected[2]);

    // The pose of other positions of motors 1 to 3.
    const auto goal = midRange({1500, -1200, 2000, 0, 0});
    std::vector<double> target;
    model.forwardKinematics(target, goal);
    std::vector<std::int32_t> targets(5, 0);
    // Going from encoders to a pose and back may lose a count to rounding, hence the tolerance of
    // 1 for the first three motors.
    model.inverseKinematics(targets.begin(), target, present);
    for (int i = 0; i < 3; ++i) {
        EXPECT_LE(std::abs(targets[i] - goal[i]), 1) << "motor " << i;
    }
    // The last two motors have no offset in the goal, so they must come back exactly as they
    // stood.
    EXPECT_EQ(targets[3], present[3]);
    EXPECT_EQ(targets[4], present[4]);

    sim->clearLog();
    arm().moveToPose(target, false);
    EXPECT_EQ(targetCommandsSent(), 5);
    ASSERT_TRUE(arrivedAt(targets));
    for (int i = 0; i < 5; ++i) {
        EXPECT_EQ(sim->motor(i).target, targets[i]) << "motor " << i;
    }

    // Out of reach: nothing is sent.
    sim->clearLog();
    // 2000 along x has no solution, and the exception must come before any motor gets a target, or
    // the arm would be left half moved.
    EXPECT_THROW(arm().moveToPose(2000.0, 0.0, 0.0, 0.0, 0.0, 0.0, false),
                 ZVK::NoSolutionException);
    EXPECT_EQ(targetCommandsSent(), 0);
}

TEST_F(ArmCartesianVirtualArm, SixMotorArmReachesTheToolUpPose) {
    start(6, JORVANE_SAMPLE_CONFIG_DIR "/orvane6RT.cfg");
    standAt(midRange({0, 0, 0, 0, 0, 0}));

    // As Java asks for every move: the tool straight up.
    const std::vector<double> target{250.0, 40.0, 200.0, 0.0, 0.0, 0.0};
    std::vector<std::int32_t> targets(6, 0);
    // Solved before the move, from the same standing position the move starts at, so these are the
    // counts to wait for.
    arm().computeInverse(target[0], target[1], target[2], 0.0, 0.0, 0.0, targets.begin());
    sim->clearLog();
    arm().moveToPose(target, false);
    EXPECT_EQ(targetCommandsSent(), 6);
    ASSERT_TRUE(arrivedAt(targets));

    double x, y, z, phi, theta, psi;
    arm().readPose(x, y, z, phi, theta, psi, true);
    // Within 99 counts of the targets, so within a few mm.
    EXPECT_NEAR(x, target[0], 10.0);
    EXPECT_NEAR(y, target[1], 10.0);
    EXPECT_NEAR(z, target[2], 10.0);
    EXPECT_NEAR(theta, 0.0, 0.05);

    sim->clearLog();
    // The second pose fails by height, at 900 along z.
    EXPECT_THROW(arm().moveToPose(0.0, 0.0, 900.0, 0.0, 0.0, 0.0, false), ZVK::NoSolutionException);
    EXPECT_EQ(targetCommandsSent(), 0);
}

}  // namespace
