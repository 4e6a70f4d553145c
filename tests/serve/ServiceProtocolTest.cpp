// What the service and its clients agree on, without DDS on the wire: an
// error crosses as the class it was, the description comes back whole.

#include <gtest/gtest.h>

#include <functional>
#include <stdexcept>
#include <string>
#include <typeinfo>

#include "ServiceProtocol.h"
#include "jorvane/common/Exception.h"
#include "jorvane/kinematics/NoKinematicsModelException.h"
#include "jorvane/kinematics/NoSolutionException.h"

namespace jorvane::service {
namespace {

// The error as the client throws it again, caught as the class the test
// expects; the message as it arrived.
template <class Expected>
std::string across(const std::function<void()>& fail) {
    WireError wire;
    try {
        fail();
    } catch (...) {
        // Taken inside the handler because currentWireError() gets no argument: the exception it
        // turns into a WireError is current only until this block ends.
        wire = currentWireError();
    }
    try {
        throwWireError(wire);
    } catch (const Expected& e) {
        // Must stand before the std::exception handler, which would take the expected classes too.
        // A class derived from Expected also passes here, so a test naming a base class proves no
        // more than that base.
        return e.what();
    } catch (const std::exception& e) {
        // Records the failure without leaving the function, so the test still runs its remaining
        // lines.
        ADD_FAILURE() << "came back as " << typeid(e).name() << ": " << e.what();
    }
    return "";
}

TEST(ServiceProtocol, AnErrorCrossesAsItsClassWithItsMessage) {
    EXPECT_EQ(across<MotorOutOfRangeException>([] { throw MotorOutOfRangeException(); }),
              MotorOutOfRangeException().what());
    EXPECT_EQ(across<ZVK::NoSolutionException>([] { throw ZVK::NoSolutionException(); }),
              "No solution found");
    // The one case that changes class on the way: a std::domain_error arrives as
    // NoSolutionException, and its own text "nan angle" gives way to the fixed message.
    EXPECT_EQ(across<ZVK::NoSolutionException>([] { throw std::domain_error("nan angle"); }),
              "No solution found");
    // Both sides are built from the same model name, so the name has to survive the crossing.
    EXPECT_EQ(across<ZVK::NoKinematicsModelException>(
                  [] { throw ZVK::NoKinematicsModelException("Orvane9X"); }),
              ZVK::NoKinematicsModelException("Orvane9X").what());
    EXPECT_EQ(across<MotorTimeoutException>([] { throw MotorTimeoutException(); }),
              "Motor timeout");
    EXPECT_EQ(across<MotorStalledException>([] { throw MotorStalledException(); }),
              MotorStalledException().what());
    EXPECT_EQ(across<MotorCrashException>([] { throw MotorCrashException(); }), "Motor crashed");
    EXPECT_EQ(across<WaitCancelledException>([] { throw WaitCancelledException(); }),
              "Wait cancelled");
    EXPECT_EQ(across<WrongCRCException>([] { throw WrongCRCException(); }), "CRC check failed");
    // Thrown as one class and caught under another, broader one; the path in the text shows that
    // the message travels.
    EXPECT_EQ(across<ReadWriteNotCompleteException>([] { throw ReadNotCompleteException("/d"); }),
              "Cannot read all data from '/d'");
    EXPECT_EQ(across<LineFailureException>([] { throw PortNotOpenException("/d"); }),
              "Port '/d' not open");
    EXPECT_EQ(across<ServiceRefusedException>([] { throw ServiceRefusedException("no"); }), "no");
    // std::invalid_argument and std::out_of_range derive from std::logic_error, as
    // std::domain_error does. A sender that tested for std::logic_error first would flatten them,
    // and these two lines would fail.
    EXPECT_EQ(across<std::invalid_argument>([] { throw std::invalid_argument("twice"); }), "twice");
    EXPECT_EQ(across<std::out_of_range>([] { throw std::out_of_range("motor 9"); }), "motor 9");
    EXPECT_EQ(across<std::logic_error>([] { throw std::logic_error("no gripper"); }), "no gripper");
    // Caught as plain Exception, yet the text made from "SCP" must be intact.
    EXPECT_EQ(across<Exception>([] { throw ParameterReadingException("SCP"); }),
              "Reading 'SCP' parameters failed");
}

TEST(ServiceProtocol, TheDescriptionComesBackWholeLatinOneTextIncluded) {
    ServiceDescription d;
    d.name = "lab/arm1";
    d.line = "COM3 (/dev/ttyUSB0)";
    d.configFile = "/etc/orvane5W.cfg";
    // The bytes FC and DF are two Latin-1 letters but no valid UTF-8, which JSON text requires;
    // they have to be converted on the way out and restored on the way back.
    d.configText = "[GENERAL]\nmodelName \"Orvane5W\" # gr\xfc\xdf\n";
    d.acceptsCommands = true;
    d.pollPeriodUs = 20000;
    d.geometry.modelName = "Orvane5W";
    d.geometry.segments = {1, 2, 3, 4};
    d.geometry.gripperPresent = true;
    d.geometry.gripperOpenEncoders = 10000;
    d.geometry.gripperCloseEncoders = 1000;
    JointGeometry joint;
    // Filled by position: the second value is read back below as angleEnd, the last as
    // rotationDirection.
    joint.parameters = {0.5, -1.5, 36000, 100, -1};
    joint.encoderMin = -20000;
    joint.encoderMax = 31000;
    joint.slaveId = 3;
    joint.speedLimit = 80;
    joint.accelerationLimit = 2;
    d.geometry.joints = {joint, joint};
    d.calibration = {{true, 1, 15833}, {false, 0, 0}};
    d.sensors = {{15, 16, 12}};

    const ServiceDescription back = descriptionFromJson(descriptionJson(d));
    EXPECT_EQ(back.name, d.name);
    EXPECT_EQ(back.line, d.line);
    EXPECT_EQ(back.configFile, d.configFile);
    EXPECT_EQ(back.configText, d.configText);
    EXPECT_TRUE(back.acceptsCommands);
    EXPECT_EQ(back.pollPeriodUs, 20000);
    EXPECT_EQ(back.geometry.segments, d.geometry.segments);
    EXPECT_EQ(back.geometry.gripperCloseEncoders, 1000);
    // Fatal on a mismatch, since the next line indexes the second joint.
    ASSERT_EQ(back.geometry.joints.size(), 2U);
    const JointGeometry& j = back.geometry.joints[1];
    EXPECT_EQ(j.parameters.angleEnd, -1.5);
    EXPECT_EQ(j.parameters.rotationDirection, -1);
    EXPECT_EQ(j.encoderMax, 31000);
    EXPECT_EQ(j.slaveId, 3);
    EXPECT_EQ(back.calibration[0].positionAfter, 15833);
    EXPECT_FALSE(back.calibration[1].enable);
    ASSERT_EQ(back.sensors.size(), 1U);
    EXPECT_EQ(back.sensors[0].bits, 12);
    // Never set on d: the count comes from the sensor entry {15, 16, 12}, whose middle value is
    // 16.
    EXPECT_EQ(back.geometry.sensorCounts, std::vector<int>{16});
    // A number where the name should be text must end in std::runtime_error, not in a half-filled
    // description.
    EXPECT_THROW(descriptionFromJson("{\"name\": 1}"), std::runtime_error);
}

}  // namespace
}  // namespace jorvane::service
