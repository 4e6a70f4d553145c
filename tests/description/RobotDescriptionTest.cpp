/*
 * Checks that the robot description built from an arm's geometry agrees with the configuration
 * behind it: joint names, ranges, speed limits, link names, and which input is refused. A test
 * takes sample text, at times with one value replaced, through ConfigFile and ArmGeometry to
 * RobotDescription, then compares the result with the geometry or with numbers worked out by hand.
 * One test reaches the geometry through a created arm instead and expects the same URDF and SRDF.
 * The tests share only constants and helpers, so they can run in any order.
 */
#include "jorvane/description/RobotDescription.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <limits>
#include <sstream>
#include <stdexcept>
#include <string>
#include <vector>

#include "config/SampleConfig.h"
#include "jorvane/arm/CArmControl.h"
#include "jorvane/config/ConfigFile.h"
#include "robot/RecordingProtocol.h"

namespace {

using jorvane::ArmGeometry;
using jorvane::DescribedJoint;
using jorvane::RobotDescription;
using jorvane_test::sampleConfigPath;
using jorvane_test::sampleConfigText;
using jorvane_test::withValue;

// The loops below run over these names. A further sample without a gripper also needs the
// expectation on gripperJoint in the first test widened, which singles out orvane6RT.cfg.
const char* const kConfigs[] = {"orvane5W.cfg", "orvane6W.cfg", "orvane6RG.cfg", "orvane6RT.cfg"};

// Takes text rather than a path, so that a test can change one value with withValue before it is
// parsed.
ArmGeometry geometryOfText(const std::string& text) {
    std::istringstream stream(text);
    ConfigFile file(stream);
    return jorvane::readArmGeometry(file);
}

ArmGeometry sampleGeometry(const std::string& name) {
    return geometryOfText(sampleConfigText(name));
}

// Sorted by motor number, so that with one joint per motor, entry i belongs to geometry.joints[i].
// The pointers lead into the description, which must outlive them: pass a named object, not a
// temporary.
std::vector<const DescribedJoint*> revoluteJoints(const RobotDescription& d) {
    std::vector<const DescribedJoint*> joints;
    for (const DescribedJoint& j : d.joints()) {
        // A joint with a negative motor number has no motor geometry to be compared with, so it is
        // left out.
        if (j.motor >= 0) {
            joints.push_back(&j);
        }
    }
    std::sort(joints.begin(), joints.end(),
              [](const DescribedJoint* a, const DescribedJoint* b) { return a->motor < b->motor; });
    return joints;
}

TEST(RobotDescription, EveryMotorIsAJointNamedAsInJointStatesWithinWhatTheMotorTakes) {
    for (const char* config : kConfigs) {
        SCOPED_TRACE(config);
        const ArmGeometry geometry = sampleGeometry(config);
        const RobotDescription d(geometry);
        const std::vector<const DescribedJoint*> joints = revoluteJoints(d);
        // Fatal, because the loop uses one index for the joints, the names and the geometry.
        ASSERT_EQ(joints.size(), geometry.joints.size());
        const std::vector<std::string> names =
            jorvane::jointNames(static_cast<int>(geometry.joints.size()), true);
        for (std::size_t i = 0; i < joints.size(); ++i) {
            const DescribedJoint& j = *joints[i];
            const jorvane::JointGeometry& m = geometry.joints[i];
            SCOPED_TRACE(j.name);
            EXPECT_EQ(j.name, names[i]);
            // An empty or reversed range would make the checks of its ends and its span
            // meaningless, so the test stops here.
            ASSERT_LT(j.lower, j.upper);
            // Both ends are targets the arm accepts: inside the angle range
            // and converting to counts inside the encoder range.
            for (double end : {j.lower, j.upper}) {
                // A motor's angleOffset may be the larger end of its range, hence min and max. The
                // 1e-12 allows for rounding only.
                EXPECT_GE(end, std::min(m.parameters.angleOffset, m.parameters.angleEnd) - 1e-12);
                EXPECT_LE(end, std::max(m.parameters.angleOffset, m.parameters.angleEnd) + 1e-12);
                // Converting back to counts rounds, so a limit taken straight from the encoder
                // range could land one count outside it. The description may give up a little
                // range to prevent that.
                const std::int32_t counts = ZVK::angleToEncoder(end, m.parameters);
                EXPECT_GE(counts, m.encoderMin);
                EXPECT_LE(counts, m.encoderMax);
            }
            // And nothing more than a count's worth is lost at either end.
            const double count = ZVK::kTwoPi / m.parameters.encodersPerCycle;
            // The angle may fall as the counts rise, so the span is taken without its sign. At
            // 36000 counts a turn, one count and thus the tolerance is 0.01 degrees, about
            // 0.000175 rad.
            const double span = std::fabs(ZVK::encoderToAngle(m.encoderMax, m.parameters) -
                                          ZVK::encoderToAngle(m.encoderMin, m.parameters));
            EXPECT_NEAR(j.upper - j.lower, span, count);
        }
        EXPECT_EQ(d.gripperJoint(), std::string(config) == "orvane6RT.cfg" ? "" : "gripper");
    }
}

// With a gripper, the last motor is called gripper instead of getting a number: five motors give
// joint1 to joint4 and gripper. Zero motors must give an empty list, not a lone gripper.
TEST(RobotDescription, JointNamesFollowTheGripper) {
    EXPECT_EQ(jorvane::jointNames(5, true),
              (std::vector<std::string>{"joint1", "joint2", "joint3", "joint4", "gripper"}));
    EXPECT_EQ(jorvane::jointNames(6, false).back(), "joint6");
    EXPECT_TRUE(jorvane::jointNames(0, true).empty());
}

TEST(RobotDescription, VelocityAndAccelerationLimitsAreTheSmallerConfiguredLimitsConverted) {
    // 80 speed units are 800 counts a second: 8 degrees a second at 36000
    // counts a turn; 2 acceleration units 200 counts a second squared.
    const RobotDescription sample(sampleGeometry("orvane6RG.cfg"));
    // The vector is gone after this statement, but the joint it pointed to lives in sample, so the
    // reference stays good.
    const DescribedJoint& joint1 = *revoluteJoints(sample)[0];
    EXPECT_NEAR(joint1.velocity, 8.0 * ZVK::kRadiansPerDegree, 1e-15);
    EXPECT_NEAR(joint1.acceleration, 2.0 * ZVK::kRadiansPerDegree, 1e-15);
    // Motor 3 turns once in 24000 counts.
    EXPECT_NEAR(revoluteJoints(sample)[3]->velocity, 12.0 * ZVK::kRadiansPerDegree, 1e-15);

    // Lowering this one limit to 20 units gives 200 counts a second, and 200 / 36000 of a turn is
    // 2 degrees. The smaller limit must win.
    const std::string slowerBack =
        withValue(sampleConfigText("orvane6RG.cfg"), "[MOT[0]]", "maxnspeed_nmp", "20");
    const RobotDescription edited(geometryOfText(slowerBack));
    EXPECT_NEAR(revoluteJoints(edited)[0]->velocity, 2.0 * ZVK::kRadiansPerDegree, 1e-15);
}

TEST(RobotDescription, AnArmCreatedFromTheConfigurationIsDescribedAsTheConfigurationIs) {
    for (const char* config : kConfigs) {
        SCOPED_TRACE(config);
        // Stands in for the line to the arm. Declared before the arm, it is also destroyed after
        // it.
        jorvane_test::RecordingProtocol protocol;
        CArmControl arm;
        arm.createFromConfigFile(sampleConfigPath(config).c_str(), protocol);
        const RobotDescription fromArm(jorvane::geometryOf(arm));
        const RobotDescription fromFile(sampleGeometry(config));
        EXPECT_EQ(fromArm.urdf(), fromFile.urdf());
        EXPECT_EQ(fromArm.srdf(), fromFile.srdf());
    }
}

TEST(RobotDescription, APrefixNamesEveryLinkAndNoJoint) {
    jorvane::DescriptionOptions options;
    // The slash becomes an underscore and another is appended as separator; an empty name gets no
    // separator.
    options.linkPrefix = jorvane::linkPrefixFor("lab/arm1");
    EXPECT_EQ(options.linkPrefix, "lab_arm1_");
    EXPECT_EQ(jorvane::linkPrefixFor(""), "");
    const RobotDescription plain(sampleGeometry("orvane5W.cfg"));
    const RobotDescription prefixed(sampleGeometry("orvane5W.cfg"), options);
    ASSERT_EQ(plain.linkNames().size(), prefixed.linkNames().size());
    for (std::size_t i = 0; i < plain.linkNames().size(); ++i) {
        EXPECT_EQ(prefixed.linkNames()[i], "lab_arm1_" + plain.linkNames()[i]);
    }
    EXPECT_EQ(prefixed.baseLink(), "lab_arm1_base");
    EXPECT_EQ(prefixed.toolLink(), "lab_arm1_tool");
    EXPECT_EQ(prefixed.armJoints(), plain.armJoints());
    // The fifth motor is missing here because it drives the gripper, which is not one of the arm
    // joints.
    EXPECT_EQ(plain.armJoints(),
              (std::vector<std::string>{"joint1", "joint2", "joint3", "joint4"}));
}

TEST(RobotDescription, WhatItCannotDescribeIsRefusedWithTheReason) {
    const std::string fiveMotors = sampleConfigText("orvane5W.cfg");
    struct Case {
        std::string config;
        jorvane::DescriptionOptions options;
        std::string message;
    };
    // The options are given as metres per unit, then link prefix. NaN has its own case because it
    // compares false with everything, so a test for values of zero or less would let it through.
    const Case cases[] = {
        {withValue(fiveMotors, "[ORVANE]", "modelName", "Orvane7X"),
         {},
         "no robot description for model name 'Orvane7X'"},
        {withValue(fiveMotors, "[ORVANE]", "modelName", "Orvane6W"),
         {},
         "model Orvane6W has 6 motors, the configuration 5"},
        {fiveMotors, {0.0, ""}, "metres per unit must be a positive number"},
        {fiveMotors,
         {std::numeric_limits<double>::quiet_NaN(), ""},
         "metres per unit must be a positive number"},
        {fiveMotors, {0.001, "arm-1/"}, "link prefix 'arm-1/' may hold only"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.message);
        try {
            RobotDescription d(geometryOfText(c.config), c.options);
            ADD_FAILURE() << "described";
        } catch (const std::invalid_argument& e) {
            // Only part of the message is compared, so the text around it may change freely.
            EXPECT_NE(std::string(e.what()).find(c.message), std::string::npos) << e.what();
        }
    }
}

TEST(RobotDescription, FramesNeedOneAnglePerMotor) {
    const RobotDescription d(sampleGeometry("orvane6W.cfg"));
    // One angle too few and one too many for six motors; both must throw rather than be padded or
    // cut.
    EXPECT_THROW(d.movingTransforms(std::vector<double>(5, 0.0)), std::invalid_argument);
    EXPECT_THROW(d.toolPose(std::vector<double>(7, 0.0)), std::invalid_argument);
    EXPECT_EQ(d.movingTransforms(std::vector<double>(6, 0.0)).size(), 6U);
    // The tool mount is the only fixed joint.
    ASSERT_EQ(d.fixedTransforms().size(), 1U);
    EXPECT_EQ(d.fixedTransforms()[0].child, d.toolLink());
}

}  // namespace
