/*
 * Loads arms from configuration files, edited configuration text and plain descriptions, with a
 * recording protocol in place of a line. The tests check the values that reach the motors, sensor
 * controllers and gripper, and that nothing beyond one probe is sent. Others feed the loaded
 * joints and segments into the matching kinematics model to show that the sample geometry is
 * usable. Failure cases pin down how far loading gets before it throws and what the arm holds
 * afterwards.
 */
#include "jorvane/arm/CArmControl.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <limits>
#include <memory>
#include <sstream>
#include <string>
#include <vector>

#include "config/SampleConfig.h"
#include "jorvane/common/Exception.h"
#include "jorvane/config/ConfigFile.h"
#include "jorvane/kinematics/OrvaneKinematics5W.h"
#include "jorvane/kinematics/OrvaneKinematics6RG.h"
#include "jorvane/kinematics/OrvaneKinematics6RT.h"
#include "jorvane/kinematics/OrvaneKinematics6W.h"
#include "robot/RecordingProtocol.h"

#ifdef __linux__
#include <unistd.h>
#endif

namespace {

using jorvane_test::Bytes;
using jorvane_test::RecordingProtocol;
using jorvane_test::sampleConfigPath;
using jorvane_test::sampleConfigText;
using jorvane_test::withoutEntry;
using jorvane_test::withValue;

// The one packet that creating an arm sends; tests compare the whole packet list with it, so an
// extra or repeated packet fails them.
const Bytes kProbe = {0x41, 0x00, 0x00};

// Loads edited configuration text without a file on disk. Exceptions from parsing or loading pass
// through to the test, and the arm keeps whatever was set up before the throw.
void loadText(CArmControl& arm, const std::string& text, CCplBase& protocol) {
    std::istringstream stream(text);
    ConfigFile file(stream);
    arm.loadFromConfig(file, protocol);
}

#ifdef __linux__
// Counts this process's open descriptors. The one used for reading the directory is counted too,
// but equally in each call, so two results can be compared.
std::size_t openFileCount() {
    std::size_t n = 0;
    for ([[maybe_unused]] const auto& entry :
         std::filesystem::directory_iterator("/proc/self/fd")) {
        ++n;
    }
    return n;
}
#endif

TEST(ArmCreation, MissingFileIsReportedByNameAndSendsNothing) {
    RecordingProtocol protocol;
    CArmControl arm;
    const std::string name = "/nonexistent/orvane5W.cfg";
    // Caught by hand because the message and the error number are both examined, which
    // EXPECT_THROW does not offer.
    try {
        arm.createFromConfigFile(name.c_str(), protocol);
        ADD_FAILURE() << "no exception";
    } catch (const ConfigFileOpenException& e) {
        EXPECT_EQ(std::string(e.what()), "Cannot open configuration file '" + name + "'");
        EXPECT_EQ(e.errorNumber(), -40);
    }
    EXPECT_TRUE(protocol.packets().empty());
    // A failed open leaves the arm without motors.
    EXPECT_EQ(arm.motorCount(), 0);
}

TEST(ArmCreation, LoadingSendsOnlyTheProbe) {
    RecordingProtocol protocol;
    CArmControl arm;
    arm.createFromConfigFile(sampleConfigPath("orvane5W.cfg").c_str(), protocol);
    EXPECT_EQ(protocol.packets(), std::vector<Bytes>{kProbe});
    // Loading alone does not set up the kinematics.
    EXPECT_FALSE(arm.kinematicsReady());
}

TEST(ArmCreation, SampleFileConfiguresMotorsAndGripper) {
    RecordingProtocol protocol;
    CArmControl arm;
    arm.createFromConfigFile(sampleConfigPath("orvane5W.cfg").c_str(), protocol);

    ASSERT_EQ(arm.motorCount(), 5);
    const COrvBase& base = arm.robotBase();
    EXPECT_EQ(base.general().modelName, "Orvane5W");
    EXPECT_DOUBLE_EQ(base.effector().segment1, 190.0);
    ASSERT_EQ(base.sensorControllerCount(), 1);
    EXPECT_EQ(base.sensorController(0).ctrlID(), 15);
    EXPECT_EQ(base.sensorController(0).sens_count(), 16);

    // Motor 1: -20 degrees over +170, 36000 counts a turn, offset 500,
    // counting the other way: t = 17000, far end 500 + 17000.
    const CMotBase& motor = base.motor(1);
    EXPECT_EQ(motor.slvID(), 2);
    EXPECT_TRUE(motor.nmp());
    EXPECT_EQ(motor.encoderMin(), 500);
    EXPECT_EQ(motor.encoderMax(), 17500);
    EXPECT_EQ(motor.encodersPerCycle(), 36000);
    EXPECT_EQ(motor.rotationDirection(), -1);
    // The file holds degrees and the motor radians; the factor is pi / 180. The end angle is the
    // start plus the range: -20 + 170 = 150.
    EXPECT_DOUBLE_EQ(motor.angleOffset(), -20.0 * 0.017453292519943295);
    EXPECT_DOUBLE_EQ(motor.angleEnd(), 150.0 * 0.017453292519943295);
    const MotorCalibration& calibration = motor.calibration();
    EXPECT_TRUE(calibration.enable);
    EXPECT_EQ(calibration.order, 3);
    EXPECT_EQ(calibration.dir, 1);
    EXPECT_EQ(calibration.mcf, MCF_ON);
    EXPECT_EQ(calibration.encoderPositionAfter, 11500);
    EXPECT_FALSE(calibration.calibrated);
    EXPECT_EQ(motor.scp().kP, 10);
    EXPECT_EQ(motor.scp().crash_limit_nmp, 800);
    EXPECT_EQ(motor.dyl().maxpspeed, 50);
    EXPECT_EQ(motor.dyl().maxcurr_nmp, 30);

    // Motor 0: 355 degrees from -170 at 30000 counts a turn, offset 30000,
    // counting up: t = trunc(29583.33), far end 30000 - 29583.
    EXPECT_EQ(base.motor(0).encoderMin(), 417);
    EXPECT_EQ(base.motor(0).encoderMax(), 30000);

    EXPECT_TRUE(arm.gripperIsPresent());
    EXPECT_EQ(arm.gripperOpenEncoders(), 10000);
    EXPECT_EQ(arm.gripperCloseEncoders(), 1000);
}

// The sample files are what the virtual arm, the kinematics and the Java
// side are tried with: each must load and be consistent.
TEST(ArmCreation, EverySampleFileLoadsConsistently) {
    struct Sample {
        const char* file;
        const char* model;
        int motors;
    };
    const Sample samples[] = {{"orvane5W.cfg", "Orvane5W", 5},
                              {"orvane6W.cfg", "Orvane6W", 6},
                              {"orvane6RG.cfg", "Orvane6RG", 6},
                              {"orvane6RT.cfg", "Orvane6RT", 6}};
    // The Java side reads a gripper encoder below this as closed.
    constexpr std::int32_t kClosedBelow = 5165;
    for (const Sample& s : samples) {
        SCOPED_TRACE(s.file);
        RecordingProtocol protocol;
        CArmControl arm;
        arm.createFromConfigFile(sampleConfigPath(s.file).c_str(), protocol);
        EXPECT_EQ(protocol.packets(), std::vector<Bytes>{kProbe});
        ASSERT_EQ(arm.motorCount(), s.motors);
        EXPECT_EQ(arm.robotBase().general().modelName, s.model);

        // Marks the calibration orders already taken. With as many motors as orders, all in range
        // and none repeated, each order from 0 up is used exactly once.
        std::vector<bool> orderSeen(s.motors, false);
        for (int i = 0; i < s.motors; ++i) {
            SCOPED_TRACE(i);
            const CMotBase& m = arm.robotBase().motor(i);
            EXPECT_EQ(m.slvID(), i + 1);
            // Both ends of the range must fit a signed 16-bit value.
            EXPECT_GE(m.encoderMin(), std::numeric_limits<std::int16_t>::min());
            EXPECT_LE(m.encoderMax(), std::numeric_limits<std::int16_t>::max());
            EXPECT_LT(m.encoderMin(), m.encoderMax());
            const MotorCalibration& c = m.calibration();
            // Fatal on purpose: the order indexes orderSeen below, and a value outside 0 to motors
            // - 1 would reach past the vector.
            ASSERT_GE(c.order, 0);
            ASSERT_LT(c.order, s.motors);
            EXPECT_FALSE(orderSeen[c.order]) << "order " << c.order << " twice";
            orderSeen[c.order] = true;
            // The stop found in the search direction is where encoderOffset
            // is declared.
            EXPECT_EQ(m.encoderOffset(), c.dir == 0 ? m.encoderMax() : m.encoderMin());
            EXPECT_GE(c.encoderPositionAfter, m.encoderMin());
            EXPECT_LE(c.encoderPositionAfter, m.encoderMax());
            EXPECT_EQ(c.mcf, MCF_ON);
        }
        // The gripper is the last motor, so its open and closed positions must lie within that
        // motor's range.
        const CMotBase& gripper = arm.robotBase().motor(s.motors - 1);
        EXPECT_TRUE(arm.gripperIsPresent());
        // The two positions must fall on different sides of the threshold, as 1000 and 10000 do in
        // the five-motor file; otherwise open and closed would read alike.
        EXPECT_LT(arm.gripperCloseEncoders(), kClosedBelow);
        EXPECT_GE(arm.gripperOpenEncoders(), kClosedBelow);
        EXPECT_GE(arm.gripperCloseEncoders(), gripper.encoderMin());
        EXPECT_LE(arm.gripperOpenEncoders(), gripper.encoderMax());
    }
}

TEST(ArmCreation, FiveMotorRestingPositionIsInRange) {
    RecordingProtocol protocol;
    CArmControl arm;
    arm.createFromConfigFile(sampleConfigPath("orvane5W.cfg").c_str(), protocol);
    // Degrees for motors 0 to 3; the gripper motor has no entry. Motor 0 runs from -170 to 185, so
    // 180 fits, and motor 1 from -20 to 150, so 127 fits.
    const double resting[] = {180.0, 127.0, 53.0, 180.0};
    for (int i = 0; i < 4; ++i) {
        EXPECT_TRUE(arm.robotBase().motor(i).angleInRange(resting[i] * 0.017453292519943295)) << i;
    }
}

// Picks the kinematics by the model name in the configuration. An unknown name gives null, so the
// caller has to check before using the result.
std::unique_ptr<ZVK::OrvaneKinematics> modelFor(const std::string& name) {
    if (name == "Orvane5W") return std::make_unique<ZVK::OrvaneKinematics5W>();
    if (name == "Orvane6W") return std::make_unique<ZVK::OrvaneKinematics6W>();
    if (name == "Orvane6RG") return std::make_unique<ZVK::OrvaneKinematics6RG>();
    if (name == "Orvane6RT") return std::make_unique<ZVK::OrvaneKinematics6RT>();
    return nullptr;
}

// The Java side moves the tool straight up (phi = theta = psi = 0): every
// sample arm must reach such poses with every joint inside its range.
TEST(ArmCreation, SampleGeometryServesToolUpPoses) {
    const double targets[][3] = {
        {250, 0, 100}, {200, 100, 150}, {300, 0, 50}, {150, -150, 200}, {0, 250, 150}};
    for (const char* file : {"orvane5W.cfg", "orvane6W.cfg", "orvane6RG.cfg", "orvane6RT.cfg"}) {
        SCOPED_TRACE(file);
        RecordingProtocol protocol;
        CArmControl arm;
        arm.createFromConfigFile(sampleConfigPath(file).c_str(), protocol);
        const COrvBase& base = arm.robotBase();
        const int n = arm.motorCount();
        std::vector<ZVK::JointParameters> joints;
        // Serves as the present position for the inverse, so the poses are solved as if the arm
        // had just been calibrated.
        std::vector<std::int32_t> afterCalibration;
        for (int i = 0; i < n; ++i) {
            joints.push_back(base.motor(i).jointParameters());
            afterCalibration.push_back(base.motor(i).calibration().encoderPositionAfter);
        }
        std::vector<double> segments = {base.effector().segment1, base.effector().segment2,
                                        base.effector().segment3, base.effector().segment4};
        // Segments number two fewer than motors: three for the five-motor arm, all four for the
        // others.
        segments.resize(static_cast<std::size_t>(n - 2));
        const std::unique_ptr<ZVK::OrvaneKinematics> model = modelFor(base.general().modelName);
        ASSERT_NE(model, nullptr);
        model->configure(segments, joints);

        for (const auto& t : targets) {
            SCOPED_TRACE(testing::Message() << t[0] << ", " << t[1] << ", " << t[2]);
            // Sized beforehand because the inverse writes through a plain iterator and cannot make
            // the vector grow.
            std::vector<std::int32_t> encoders(static_cast<std::size_t>(n), 0);
            // Fatal, because after a throw the encoders would still be zeros and the checks below
            // would mean nothing.
            ASSERT_NO_THROW(model->inverseKinematics(encoders.begin(), {t[0], t[1], t[2], 0, 0, 0},
                                                     afterCalibration));
            for (int i = 0; i < n; ++i) {
                EXPECT_TRUE(base.motor(i).encoderInRange(encoders[i])) << "motor " << i;
            }
            std::vector<double> pose;
            model->forwardKinematics(pose, encoders);
            // Being in range is not enough, so the solution is turned back into a pose. Whole
            // encoder counts cannot hit the target exactly, hence the margin of 1.0.
            EXPECT_NEAR(pose[0], t[0], 1.0);
            EXPECT_NEAR(pose[1], t[1], 1.0);
            EXPECT_NEAR(pose[2], t[2], 1.0);
        }
    }
}

TEST(ArmCreation, GripperKeysAreReadAfterEveryMotor) {
    RecordingProtocol protocol;
    CArmControl arm;
    // The gripper key is the one taken out, so all motor sections are still complete and loading
    // fails late.
    const std::string text =
        withoutEntry(sampleConfigText("orvane5W.cfg"), "[ORVANE]", "closeEncoders");
    try {
        loadText(arm, text, protocol);
        ADD_FAILURE() << "no exception";
    } catch (const ConfigFileEntryNotFoundException& e) {
        EXPECT_STREQ(e.what(), "Could not find entry 'closeEncoders' in configfile");
    }
    // Motors loaded before the failure stay in the arm. Motor 4 is checked because it is the last
    // one, so its values show that the motor sections were read to the end.
    ASSERT_EQ(arm.motorCount(), 5);
    EXPECT_EQ(arm.robotBase().motor(4).encoderMax(), 12000);
    EXPECT_EQ(arm.robotBase().motor(4).scp().crash_limit_lin_nmp, 300);
    // With its close position missing, the gripper must not be reported as present, even though
    // its motor was loaded.
    EXPECT_FALSE(arm.gripperIsPresent());
}

TEST(ArmCreation, RefusedCountsSendNothing) {
    struct Case {
        const char* section;
        const char* key;
        const char* value;
    };
    // Values just outside or well outside what is accepted: the sample files load with six motors,
    // and with 16 sensors where 17 is refused here. Negative counts are refused too.
    const Case cases[] = {{"[ORVANE]", "motcnt", "7"},
                          {"[ORVANE]", "motcnt", "-2"},
                          {"[ORVANE]", "sctcnt", "-1"},
                          {"[SCT[0]]", "sens_count", "17"}};
    for (const Case& c : cases) {
        RecordingProtocol protocol;
        CArmControl arm;
        const std::string text =
            withValue(sampleConfigText("orvane5W.cfg"), c.section, c.key, c.value);
        EXPECT_THROW(loadText(arm, text, protocol), ConfigFileSyntaxErrorException)
            << c.key << " " << c.value;
        // Counts are checked before the probe is sent and before a motor is added, unlike the
        // missing gripper key above, which leaves five motors behind.
        EXPECT_TRUE(protocol.packets().empty()) << c.key << " " << c.value;
        EXPECT_EQ(arm.motorCount(), 0);
    }
}

TEST(ArmCreation, FileIsClosedWhenLoadingFails) {
#ifdef __linux__
    // The process number in the name keeps test runs going on at the same time from sharing the
    // file.
    const std::filesystem::path path = std::filesystem::temp_directory_path() /
                                       ("jorvane-broken-" + std::to_string(::getpid()) + ".cfg");
    {
        // The inner block closes the stream, which puts the text on disk and frees its descriptor
        // before the descriptors are counted.
        std::ofstream out(path);
        // Taking a key from the last motor makes loading fail well after the file was opened, when
        // forgetting to close it would show.
        out << withoutEntry(sampleConfigText("orvane5W.cfg"), "[MOT[4]]", "maxcurr_nmp");
    }
    // Taken after the broken file is written and before it is loaded, so the difference comes from
    // loading alone.
    const std::size_t before = openFileCount();
    RecordingProtocol protocol;
    CArmControl arm;
    EXPECT_THROW(arm.createFromConfigFile(path.c_str(), protocol),
                 ConfigFileEntryNotFoundException);
    EXPECT_EQ(openFileCount(), before);
    std::filesystem::remove(path);
#else
    GTEST_SKIP() << "counts open files through /proc";
#endif
}

TEST(ArmCreation, FromDescriptions) {
    RecordingProtocol protocol;
    CArmControl arm;
    GeneralDescription general;
    general.modelName = "Orvane5W";
    MotorGroup motors;
    motors.count = 2;
    // Chosen to differ from index + 1, so a motor that took its number from its place in the list
    // instead of from here would be noticed.
    motors.slaveIds = {7, 9};
    EXPECT_TRUE(arm.createFromDescriptions(general, motors, SensorControllerGroup{},
                                           EffectorDescription{}, protocol));
    EXPECT_EQ(protocol.packets(), std::vector<Bytes>{kProbe});
    ASSERT_EQ(arm.motorCount(), 2);
    EXPECT_EQ(arm.robotBase().motor(1).slvID(), 9);
    // Descriptions carry no gripper positions, so there is no gripper until setGripper supplies
    // them.
    EXPECT_FALSE(arm.gripperIsPresent());

    arm.setGripper(true, 9000, 2000);
    EXPECT_TRUE(arm.gripperIsPresent());
    EXPECT_EQ(arm.gripperOpenEncoders(), 9000);
    EXPECT_EQ(arm.gripperCloseEncoders(), 2000);
}

}  // namespace
