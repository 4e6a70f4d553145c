/*
 * Turns an arm's configuration into plain geometry values and converts between units with them:
 * encoder counts to radians and degrees, radians to counts, gripper counts to an opening. Reading
 * from a configuration loads it into a local arm whose line carries nothing, then copies the
 * values out with geometryOf, which also serves an arm that is loaded already. The per-motor
 * conversions look their joint up through jointAt, so a bad motor index throws std::out_of_range.
 * makeKinematics hands the used segment lengths and the joint parameters to the model found by the
 * arm's model name.
 */
#include "jorvane/arm/ArmGeometry.h"

#include <algorithm>
#include <stdexcept>
#include <string>

#include "jorvane/arm/CArmControl.h"
#include "jorvane/common/Exception.h"
#include "jorvane/config/ConfigFile.h"
#include "jorvane/kinematics/KinematicsModels.h"
#include "jorvane/kinematics/NoKinematicsModelException.h"

namespace jorvane {

namespace {

// The effector description holds four segment lengths: enough for six motors.
constexpr int kMaxKinematicMotors = 6;
constexpr int kMaxSegments = 4;
// The first two motors (base and shoulder) have no segment of their own.
constexpr int kMotorsWithoutSegment = 2;

// Creation reads the configuration into motors that are never sent anything:
// the geometry then comes from the same conversions a connected arm makes.
class NoLine : public CCplBase {
public:
    bool init(CCdlBase&, std::uint8_t) override { return false; }
    // Traffic attempted while the configuration loads throws here, instead of passing off an
    // untouched buffer as an arm's answer.
    void exchange(const std::uint8_t*, std::uint8_t*, std::uint8_t&) override {
        throw std::logic_error("an arm read for its geometry has no line");
    }
    void getMasterFirmware(std::int16_t& version, std::int16_t& revision) const override {
        version = 0;
        revision = 0;
    }
};

// Motor indices count from 0. With six joints, index 6 throws and the message names the range 0 to
// 5; with no joints, no index passes.
const JointGeometry& jointAt(const std::vector<JointGeometry>& joints, int motor) {
    if (motor < 0 || motor >= static_cast<int>(joints.size())) {
        throw std::out_of_range("motor index " + std::to_string(motor) + " outside 0 to " +
                                std::to_string(static_cast<int>(joints.size()) - 1));
    }
    return joints[static_cast<std::size_t>(motor)];
}

}  // namespace

// Neither angle is assumed to be the lower one: the offset may lie above the end, so the bound is
// picked by value.
double JointGeometry::lowerRadians() const {
    return std::min(parameters.angleOffset, parameters.angleEnd);
}

double JointGeometry::upperRadians() const {
    return std::max(parameters.angleOffset, parameters.angleEnd);
}

std::vector<double> ArmGeometry::usedSegments() const {
    // Six motors use 6 - 2 = 4 segments and five use 3. Two motors or fewer use none, and more
    // than six stay at 4, so the copy below stays inside the segments.
    const int used = std::clamp(motorCount() - kMotorsWithoutSegment, 0, kMaxSegments);
    return std::vector<double>(segments.begin(), segments.begin() + used);
}

double ArmGeometry::reach() const {
    double sum = 0.0;
    for (double length : usedSegments()) {
        sum += length;
    }
    return sum;
}

std::vector<ZVK::JointParameters> ArmGeometry::jointParameters() const {
    std::vector<ZVK::JointParameters> parameters;
    parameters.reserve(joints.size());
    for (const JointGeometry& joint : joints) {
        parameters.push_back(joint.parameters);
    }
    return parameters;
}

double ArmGeometry::radians(int motor, std::int32_t counts) const {
    return ZVK::encoderToAngle(counts, jointAt(joints, motor).parameters);
}

double ArmGeometry::degrees(int motor, std::int32_t counts) const {
    return ZVK::radiansToDegrees(radians(motor, counts));
}

std::int32_t ArmGeometry::countsOfRadians(int motor, double radians) const {
    return ZVK::angleToEncoder(radians, jointAt(joints, motor).parameters);
}

// Both ends of the encoder range count as inside.
bool ArmGeometry::inRange(int motor, std::int32_t counts) const {
    const JointGeometry& joint = jointAt(joints, motor);
    return counts >= joint.encoderMin && counts <= joint.encoderMax;
}

std::optional<double> ArmGeometry::gripperOpening(std::int32_t counts) const {
    // Equal open and closed counts would make the division below divide by zero, so they give no
    // opening, as does an arm without a gripper.
    if (!gripperPresent || gripperOpenEncoders == gripperCloseEncoders) {
        return std::nullopt;
    }
    // The sign works out whichever end has the higher count. With open at 1000 and closed at 3000,
    // a count of 2500 gives -500 / -2000 = 0.25; a count of 3200 gives -0.1, which the clamp turns
    // into 0.
    const double opening = static_cast<double>(counts - gripperCloseEncoders) /
                           static_cast<double>(gripperOpenEncoders - gripperCloseEncoders);
    return std::clamp(opening, 0.0, 1.0);
}

// Names count from 1 while indices count from 0, and the gripper takes the place of the last
// joint: six motors with a gripper give joint1 to joint5, then gripper.
std::vector<std::string> jointNames(int motorCount, bool gripperPresent) {
    std::vector<std::string> names;
    for (int i = 0; i < motorCount; ++i) {
        const bool gripper = gripperPresent && i == motorCount - 1;
        names.push_back(gripper ? "gripper" : "joint" + std::to_string(i + 1));
    }
    return names;
}

std::string ArmGeometry::jointName(int motor) const {
    // Called only for its range check, which must come before the unchecked index into the names.
    jointAt(joints, motor);
    return jointNames()[static_cast<std::size_t>(motor)];
}

std::vector<std::string> ArmGeometry::jointNames() const {
    return jorvane::jointNames(motorCount(), gripperPresent);
}

std::optional<int> ArmGeometry::motorOfJointName(const std::string& name) const {
    for (int i = 0; i < motorCount(); ++i) {
        if (jointName(i) == name) {
            return i;
        }
    }
    return std::nullopt;
}

ArmGeometry readArmGeometry(const std::string& configFile) {
    ConfigFile file(configFile);
    if (!file.good()) {
        throw ConfigFileOpenException(configFile);
    }
    return readArmGeometry(file);
}

ArmGeometry readArmGeometry(ConfigFile& config) {
    // The line is declared before the arm so that it is destroyed after it; the arm was loaded
    // with a reference to it.
    NoLine noLine;
    CArmControl arm;
    arm.loadFromConfig(config, noLine, CArmControl::MotorKindProbe::kDeferred);
    return geometryOf(arm);
}

ArmGeometry geometryOf(const CArmControl& arm) {
    const COrvBase& base = arm.robotBase();
    ArmGeometry geometry;
    geometry.modelName = base.general().modelName;
    const EffectorDescription& effector = base.effector();
    geometry.segments = {effector.segment1, effector.segment2, effector.segment3,
                         effector.segment4};
    for (int i = 0; i < base.motorCount(); ++i) {
        const CMotBase& m = base.motor(i);
        JointGeometry joint;
        joint.parameters = m.jointParameters();
        joint.encoderMin = m.encoderMin();
        joint.encoderMax = m.encoderMax();
        joint.slaveId = m.slvID();
        joint.speedLimit = m.dyl().maxpspeed_nmp;
        joint.negativeSpeedLimit = m.dyl().maxnspeed_nmp;
        joint.accelerationLimit = m.dyl().maxaccel_nmp;
        joint.startEncoder = m.calibration().encoderPositionAfter;
        geometry.joints.push_back(joint);
    }
    geometry.gripperPresent = arm.gripperIsPresent();
    geometry.gripperOpenEncoders = arm.gripperOpenEncoders();
    geometry.gripperCloseEncoders = arm.gripperCloseEncoders();
    for (int i = 0; i < base.sensorControllerCount(); ++i) {
        geometry.sensorCounts.push_back(base.sensorController(i).sens_count());
    }
    return geometry;
}

std::unique_ptr<ZVK::OrvaneKinematics> makeKinematics(const ArmGeometry& geometry) {
    std::unique_ptr<ZVK::OrvaneKinematics> model = ZVK::makeKinematicsModel(geometry.modelName);
    if (!model) {
        throw ZVK::NoKinematicsModelException(geometry.modelName);
    }
    // usedSegments stops at four lengths, so a seventh motor would reach the model with no length
    // to match it; the count is refused before configure.
    if (geometry.motorCount() > kMaxKinematicMotors) {
        throw std::out_of_range(std::to_string(geometry.motorCount()) +
                                " motors: the kinematics models take at most " +
                                std::to_string(kMaxKinematicMotors));
    }
    model->configure(geometry.usedSegments(), geometry.jointParameters());
    return model;
}

}  // namespace jorvane
