/*
 * Opens a complete arm connection to a simulated arm and checks that stateOfArm reports what the
 * library read from it. The simulator is set up from the same configuration file as the
 * connection, then given known positions, a crashed motor and sensor values. The library has to
 * read positions, status and sensors before the state is taken, because stateOfArm reports the
 * last values read. The result is compared with the known values and with the simulator's own
 * motors.
 */
#include <gtest/gtest.h>

#include <memory>
#include <string>

#include "jorvane/arm/ArmConnection.h"
#include "jorvane/robot/CSctBase.h"
#include "sim/ConfigSetup.h"
#include "sim/VirtualArm.h"
#include "view/ArmGeometry.h"
#include "view/ArmState.h"

namespace {

namespace view = jorvane::view;

// What a monitor posts: the arm as the library last read it, over a real line.
TEST(ArmStateOverLineTest, StateOfArmIsWhatTheLibraryLastRead) {
    const std::string config = std::string(JORVANE_SAMPLE_CONFIG_DIR) + "/orvane5W.cfg";
    orvsim::Setup setup;
    orvsim::applyConfig(config, setup);
    orvsim::VirtualArm sim(setup);
    sim.start();
    // Declared after the simulator, so the connection is closed while the arm at its far end still
    // exists.
    auto connection =
        jorvane::ArmConnection::open(jorvane::LineAddress::device(sim.devicePath()), config);
    // After the arm's creation: its motor-kind probe switches the motors off.
    sim.setEncoderPosition(0, 12000);
    sim.setEncoderPosition(2, 4000);
    sim.crash(1);
    sim.setSensorReadings(0, {5, 6, 7, 8, 9, 10, 11, 12, 13, 14, 15, 16, 17, 18, 19, 20});
    CArmControl& arm = connection->arm();
    const view::ArmGeometry geometry = view::geometryOfArm(arm);
    EXPECT_EQ(geometry.modelName, "Orvane5W");

    // These three reads fetch the values set above; without them the state would show older ones.
    arm.robotBase().readAllPositions();
    arm.robotBase().readAllStatus();
    arm.robotBase().sensorController(0).recvDAT();
    const view::ArmState state = view::stateOfArm(arm, geometry, 1.25);

    ASSERT_EQ(state.joints.size(), 5u);
    EXPECT_DOUBLE_EQ(state.time, 1.25);
    EXPECT_EQ(state.joints[0].counts, 12000);
    EXPECT_NEAR(state.joints[0].degrees, geometry.degrees(0, 12000), 1e-9);
    EXPECT_EQ(state.joints[0].motion, view::JointMotion::kArrived);
    EXPECT_EQ(state.joints[1].motion, view::JointMotion::kCrashed);
    // This also covers the motors that were not set by hand, whose values come from the simulator.
    const auto motors = sim.motors();
    for (std::size_t m = 0; m < motors.size(); ++m) {
        EXPECT_EQ(state.joints[m].counts, motors[m].encoder) << m;
        EXPECT_EQ(state.joints[m].motion, view::motionOfStatus(motors[m].status)) << m;
    }
    ASSERT_EQ(state.sensors.size(), 1u);
    EXPECT_EQ(state.sensors[0][0], 5);
    EXPECT_EQ(state.sensors[0][15], 20);
    // Foot, shoulder and the ends of the three links.
    EXPECT_EQ(state.skeleton.points.size(), 5u);
}

}  // namespace
