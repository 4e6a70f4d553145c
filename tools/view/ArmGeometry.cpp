/*
 * Gathers what is needed to turn an arm's encoder counts into angles, a gripper opening and a
 * reach. readArmGeometry fills the structure from a configuration file and geometryOfArm from an
 * arm object, field for field the same, so the calculations do not depend on the source. Those
 * calculations use only the stored fields.
 */
#include "view/ArmGeometry.h"

#include <algorithm>
#include <stdexcept>

#include "jorvane/arm/CArmControl.h"
#include "jorvane/common/Exception.h"
#include "jorvane/config/ConfigFile.h"
#include "jorvane/robot/CMotBase.h"
#include "jorvane/robot/CSctBase.h"

namespace jorvane::view {

namespace {

constexpr double kDegreesPerRadian = 57.29577951308232;

}  // namespace

double ArmGeometry::degrees(int motor, std::int32_t counts) const {
    // at() does the range check; a negative motor becomes a huge index in the cast and throws as
    // well.
    return ZVK::encoderToAngle(counts, joints.at(static_cast<std::size_t>(motor))) *
           kDegreesPerRadian;
}

std::optional<double> ArmGeometry::gripperOpening(std::int32_t counts) const {
    // Equal limits would make the division below one by zero.
    if (!gripperPresent || gripperOpenEncoders == gripperCloseEncoders) {
        return std::nullopt;
    }
    // The signs cancel, so open may lie above or below closed: with closed at 30000 and open at
    // 10000, a count of 15000 gives -15000 / -20000 = 0.75. Counts past either limit are clamped
    // to 0 or 1.
    const double opening = static_cast<double>(counts - gripperCloseEncoders) /
                           static_cast<double>(gripperOpenEncoders - gripperCloseEncoders);
    return std::clamp(opening, 0.0, 1.0);
}

// Six motors use four segments, five use three, and two or fewer give a reach of 0. The upper
// clamp keeps the index inside the four-element array.
double ArmGeometry::reach() const {
    // The models take (motor count - 2) segments.
    const int used = std::clamp(motorCount() - 2, 0, 4);
    double sum = 0.0;
    for (int i = 0; i < used; ++i) {
        sum += segments[static_cast<std::size_t>(i)];
    }
    return sum;
}

ArmGeometry readArmGeometry(const std::string& configFile) {
    ConfigFile config(configFile);
    if (!config.good()) {
        throw ConfigFileOpenException(configFile);
    }
    ArmGeometry geometry;
    geometry.modelName = config.readGeneral().modelName;
    const EffectorDescription effector = config.readEffector();
    geometry.segments = {effector.segment1, effector.segment2, effector.segment3,
                         effector.segment4};
    const MotorGroup group = config.readMotorGroup();
    for (int i = 0; i < group.count; ++i) {
        const MotorInit init = config.readMotorInit(i);
        ZVK::JointParameters p;
        p.angleOffset = init.angleOffset * kRadiansPerDegree;
        // The file gives the range as a width from the offset, in degrees: an offset of 20 and a
        // range of 90 end at 110, stored in radians.
        p.angleEnd = (init.angleOffset + init.angleRange) * kRadiansPerDegree;
        p.encodersPerCycle = init.encodersPerCycle;
        p.encoderOffset = init.encoderOffset;
        p.rotationDirection = init.rotationDirection;
        // Pushed in motor order, because degrees() uses the motor number as the index.
        geometry.joints.push_back(p);
    }
    config.readGripper(geometry.gripperPresent, geometry.gripperOpenEncoders,
                       geometry.gripperCloseEncoders);
    for (const SensorControllerDescription& d : config.readSensorControllerGroup().descriptions) {
        geometry.sensorCounts.push_back(d.sens_count);
    }
    return geometry;
}

ArmGeometry geometryOfArm(const CArmControl& arm) {
    const COrvBase& base = arm.robotBase();
    ArmGeometry geometry;
    geometry.modelName = base.general().modelName;
    const EffectorDescription& effector = base.effector();
    geometry.segments = {effector.segment1, effector.segment2, effector.segment3,
                         effector.segment4};
    for (int i = 0; i < base.motorCount(); ++i) {
        // Nothing is converted here: the motor already holds its JointParameters, which
        // readArmGeometry has to put together from the file's values.
        geometry.joints.push_back(base.motor(i).jointParameters());
    }
    geometry.gripperPresent = arm.gripperIsPresent();
    geometry.gripperOpenEncoders = arm.gripperOpenEncoders();
    geometry.gripperCloseEncoders = arm.gripperCloseEncoders();
    for (int i = 0; i < base.sensorControllerCount(); ++i) {
        geometry.sensorCounts.push_back(base.sensorController(i).sens_count());
    }
    return geometry;
}

}  // namespace jorvane::view
