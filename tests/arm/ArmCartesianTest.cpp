/*
 * Checks the arm object's Cartesian calls against kinematics models configured separately, and
 * checks which requests those calls send. The fixture builds an arm object over a fake protocol
 * that keeps a log, and gives its motors the joint parameters of a reference arm. A test then
 * places the fake motors at encoder positions, calls the arm object, and looks at the result, the
 * error or the logged lines. The arm has to be created before the motors are placed, because
 * building it replaces the fake's motor list.
 */
#include <gtest/gtest.h>

#include <array>
#include <functional>
#include <memory>
#include <stdexcept>
#include <string>
#include <vector>

#include "arm/FakeArmProtocol.h"
#include "jorvane/kinematics/NoKinematicsModelException.h"
#include "jorvane/arm/CArmControl.h"
#include "jorvane/kinematics/OrvaneKinematics5W.h"
#include "jorvane/kinematics/OrvaneKinematics6RG.h"
#include "jorvane/kinematics/OrvaneKinematics6RT.h"
#include "jorvane/kinematics/OrvaneKinematics6W.h"
#include "kinematics/ReferenceArms.h"

namespace {

// The arm object over the fake protocol, its motors carrying the reference
// arms' joint parameters.
class ArmCartesian : public ::testing::Test {
protected:
    // A fresh arm object per model: the model is chosen once.
    static void build(CArmControl& arm, FakeArmProtocol& protocol, const std::string& modelName,
                      int motorCount) {
        // Any count other than five takes the six-motor arm, so the test with seven motors gets it
        // too.
        const refarm::ReferenceArm reference =
            motorCount == 5 ? refarm::fiveMotorArm() : refarm::sixMotorArm();
        EffectorDescription effector;
        effector.segment1 = reference.segments[0];
        effector.segment2 = reference.segments[1];
        effector.segment3 = reference.segments[2];
        // The five-motor arm passes 0 here, and its segments are not read past the third.
        effector.segment4 = motorCount == 5 ? 0.0 : reference.segments[3];
        protocol.motors.assign(static_cast<std::size_t>(motorCount), FakeArmProtocol::Motor{});
        GeneralDescription general;
        general.modelName = modelName;
        MotorGroup motors;
        motors.count = static_cast<std::int16_t>(motorCount);
        for (int i = 0; i < motorCount; ++i) {
            motors.slaveIds.push_back(static_cast<std::uint8_t>(i + 1));
        }
        ASSERT_TRUE(arm.createFromDescriptions(general, motors, SensorControllerGroup{}, effector,
                                               protocol));
        for (int i = 0; i < motorCount; ++i) {
            // The index wraps, so a seventh motor (i = 6) reuses the parameters of joint 0 instead
            // of reading past the six joints.
            const ZVK::JointParameters& p = reference.joints[static_cast<std::size_t>(i % 6)];
            // The second argument is the width of the angle range, not its end, hence the
            // difference.
            arm.robotBase().motor(i).setInitialParameters(p.angleOffset, p.angleEnd - p.angleOffset,
                                                          p.encodersPerCycle, p.encoderOffset,
                                                          p.rotationDirection);
        }
        // Tests compare the whole log with what their own call should send, so nothing from the
        // setup may stay in it.
        protocol.clear();
    }

    void create(const std::string& modelName, int motorCount) {
        // Kept in the fixture for tests that configure a model of their own; build works on a
        // local copy of the same arm.
        reference = motorCount == 5 ? refarm::fiveMotorArm() : refarm::sixMotorArm();
        build(arm, protocol, modelName, motorCount);
    }

    // The fake's motors stand at these encoder positions.
    void standAt(const std::vector<std::int32_t>& encoders) {
        // Needs create first and no more values than motors, as the index is not checked.
        // Positions are narrowed to 16 bits, so they must lie within -32768 to 32767.
        for (std::size_t i = 0; i < encoders.size(); ++i) {
            protocol.motors[i].position = static_cast<std::int16_t>(encoders[i]);
        }
    }

    // The logged lines that begin with TPS or APS, in the order sent. Reads such as "N 3" drop
    // out, so a test can compare targets without counting the reads before them.
    std::vector<std::string> targetCommands() const {
        std::vector<std::string> lines;
        for (const std::string& line : protocol.log()) {
            if (line.rfind("TPS", 0) == 0 || line.rfind("APS", 0) == 0) {
                lines.push_back(line);
            }
        }
        return lines;
    }

    std::array<double, 6> pose() {
        std::array<double, 6> p{};
        arm.readPose(p);
        return p;
    }

    refarm::ReferenceArm reference;
    FakeArmProtocol protocol;
    CArmControl arm;
};

// The pose a model gives without the arm object in between. As a template it yields one plain
// function per model class, which the table of cases below can hold as a pointer.
template <class Model>
std::vector<double> expectedPose(const std::vector<double>& segments,
                                 const std::vector<ZVK::JointParameters>& joints,
                                 const std::vector<std::int32_t>& encoders) {
    Model model;
    model.configure(segments, joints);
    std::vector<double> pose;
    model.forwardKinematics(pose, encoders);
    return pose;
}

TEST_F(ArmCartesian, FirstReadPoseSetsUpTheNamedModel) {
    // Pairs a model name with the calculation of the class that this name has to select.
    struct Case {
        const char* name;
        int motors;
        std::vector<double> (*expected)(const std::vector<double>&,
                                        const std::vector<ZVK::JointParameters>&,
                                        const std::vector<std::int32_t>&);
    };
    // The values differ from motor to motor, so that positions handed over in the wrong order
    // would change the pose. The five-motor case takes the first five.
    const std::vector<std::int32_t> encoders{1200, 900, -2500, 3000, -1000, 2000};
    for (const Case& c : {Case{"Orvane5W", 5, expectedPose<ZVK::OrvaneKinematics5W>},
                          Case{"Orvane6W", 6, expectedPose<ZVK::OrvaneKinematics6W>},
                          Case{"Orvane6RG", 6, expectedPose<ZVK::OrvaneKinematics6RG>},
                          Case{"Orvane6RT", 6, expectedPose<ZVK::OrvaneKinematics6RT>}}) {
        FakeArmProtocol line;
        CArmControl local;
        build(local, line, c.name, c.motors);
        const std::vector<std::int32_t> present(encoders.begin(), encoders.begin() + c.motors);
        for (int i = 0; i < c.motors; ++i) {
            line.motors[static_cast<std::size_t>(i)].position =
                static_cast<std::int16_t>(present[i]);
        }
        // Creating the arm object does not set up the model; the first call that needs it does.
        EXPECT_FALSE(local.kinematicsReady());

        std::array<double, 6> p{};
        local.readPose(p);

        EXPECT_TRUE(local.kinematicsReady()) << c.name;
        const auto reference = c.motors == 5 ? refarm::fiveMotorArm() : refarm::sixMotorArm();
        const auto want = c.expected(reference.segments, reference.joints, present);
        for (std::size_t i = 0; i < 6; ++i) {
            EXPECT_DOUBLE_EQ(p[i], want[i]) << c.name << " pose[" << i << "]";
        }
        // Later calls reuse the model.
        local.readPose(p);
        EXPECT_DOUBLE_EQ(p[0], want[0]);
    }
}

TEST_F(ArmCartesian, ReadPoseWithoutRefreshAsksTheArmNothing) {
    create("Orvane5W", 5);
    standAt({1000, 800, -2000, 0, 0});
    const auto first = pose();
    // One logged request covers the positions of all five motors.
    EXPECT_EQ(protocol.log(), (std::vector<std::string>{"N 3"}));
    protocol.clear();
    standAt({-3000, 2000, 0, 0, 0});  // the arm moved; the library does not know yet
    double x, y, z, phi, theta, psi;
    arm.readPose(x, y, z, phi, theta, psi, false);
    EXPECT_TRUE(protocol.log().empty());
    // Exact equality is right here: the same stored positions go through the same model again.
    EXPECT_EQ(x, first[0]);
    EXPECT_EQ(y, first[1]);
    EXPECT_EQ(z, first[2]);
    arm.readPose(x, y, z, phi, theta, psi, true);
    EXPECT_NE(x, first[0]);
}

TEST_F(ArmCartesian, MoveToPoseSendsTheModelsTargetsAndKeepsMotorsFourAndFive) {
    create("Orvane5W", 5);
    standAt({0, 0, 0, 1234, -2345});
    // A pose the five-motor model reaches: that of other joint positions.
    const auto start = refarm::encodersOf({0.5, 0.9, 1.9, 0.0, 0.0}, reference.joints);
    ZVK::OrvaneKinematics5W model;
    // The segments have to agree with those build took from the reference arm, or the expected
    // targets would belong to another arm.
    model.configure({190.0, 139.0, 40.0}, reference.joints);
    std::vector<double> target;
    model.forwardKinematics(target, start);
    std::vector<std::int32_t> expected(5, 0);
    // The last argument gives the present positions. The model solves motors 1 to 3 and hands the
    // values of motors 4 and 5 through, which the checks on expected[3] and expected[4] confirm.
    model.inverseKinematics(expected.begin(), target, {0, 0, 0, 1234, -2345});

    arm.moveToPose(target, false);

    std::vector<std::string> want;
    for (int i = 0; i < 5; ++i) {
        // The line names a motor by its index plus one, matching the slave ids given in build:
        // index 0 logs as "TPS 1 24 ...".
        want.push_back("TPS " + std::to_string(i + 1) + " 24 " + std::to_string(expected[i]));
    }
    EXPECT_EQ(targetCommands(), want);
    EXPECT_EQ(expected[3], 1234);
    EXPECT_EQ(expected[4], -2345);
    EXPECT_EQ(protocol.log().back(), want.back()) << "no wait after the last target";
}

TEST_F(ArmCartesian, UnreachablePoseSendsNoTarget) {
    create("Orvane6RG", 6);
    EXPECT_THROW(arm.moveToPose(900.0, 0.0, 0.0, 0.0, 0.0, 0.0, true), ZVK::NoSolutionException);
    EXPECT_TRUE(targetCommands().empty());
    // The sevens are markers: if they are still there after the throw, a failed solution has
    // written nothing to the caller's output.
    std::vector<std::int32_t> output(6, 7);
    EXPECT_THROW(arm.computeInverse(900.0, 0.0, 0.0, 0.0, 0.0, 0.0, output.begin()),
                 ZVK::NoSolutionException);
    EXPECT_EQ(output, std::vector<std::int32_t>(6, 7));
}

TEST_F(ArmCartesian, ComputeInverseReadsThePresentPositionsFirst) {
    create("Orvane6W", 6);
    standAt({0, 0, 0, 0, 0, -777});
    std::vector<std::int32_t> output(6, 0);
    arm.computeInverse(300.0, 50.0, 150.0, 0.0, 0.0, 0.0, output.begin());
    EXPECT_EQ(protocol.log(), (std::vector<std::string>{"N 3"}));
    EXPECT_EQ(output[5], -777);  // motor 6 is not the model's
    std::vector<std::int32_t> from(6, 0);
    // Here the caller supplies the present positions, so motor 6 comes out as the 55 passed in and
    // not as the -777 the fake stands at.
    arm.computeInverseFrom(300.0, 50.0, 150.0, 0.0, 0.0, 0.0, from.begin(), {0, 0, 0, 0, 0, 55});
    EXPECT_EQ(from[5], 55);
    EXPECT_EQ(protocol.log().size(), 1u) << "computeInverseFrom asks the arm nothing";
}

TEST_F(ArmCartesian, UnknownModelNameMakesEveryCartesianOperationFailByName) {
    create("orvane5W", 5);  // one letter's case away from a model name
    const auto expectNamed = [](const std::function<void()>& operation) {
        try {
            operation();
            ADD_FAILURE() << "no error";
        } catch (const ZVK::NoKinematicsModelException& e) {
            // The message has to quote the name as configured, which shows a user the misspelling.
            EXPECT_NE(std::string(e.what()).find("'orvane5W'"), std::string::npos) << e.what();
        }
    };
    std::vector<std::int32_t> out(5, 0);
    expectNamed([&] { pose(); });
    expectNamed([&] { arm.computeInverse(200, 0, 0, 0, 0, 0, out.begin()); });
    expectNamed([&] { arm.computeInverseFrom(200, 0, 0, 0, 0, 0, out.begin(), out); });
    expectNamed([&] { arm.moveToPose(200, 0, 0, 0, 0, 0, false); });
    EXPECT_FALSE(arm.kinematicsReady());
    // The missing model is noticed before the positions are read, so even the read request stays
    // away.
    EXPECT_TRUE(protocol.log().empty());
}

TEST_F(ArmCartesian, MoreThanSixMotorsAreRefused) {
    create("Orvane6W", 7);
    // The set-up is tried directly and then through a move. Both throw, and the failed attempt
    // leaves the arm object without a ready model.
    EXPECT_THROW(arm.setUpKinematics(), std::out_of_range);
    EXPECT_THROW(arm.moveToPose(300.0, 0.0, 100.0, 0.0, 0.0, 0.0, false), std::out_of_range);
    EXPECT_FALSE(arm.kinematicsReady());
    EXPECT_TRUE(protocol.log().empty());
}

TEST_F(ArmCartesian, ShortPoseIsRefusedBeforeAnythingIsSent) {
    create("Orvane5W", 5);
    EXPECT_THROW(arm.moveToPose(std::vector<double>{200.0, 0.0, 0.0}, false),
                 std::invalid_argument);
    EXPECT_TRUE(protocol.log().empty());
}

}  // namespace
