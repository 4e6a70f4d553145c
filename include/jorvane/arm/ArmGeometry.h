#pragma once

/// @file
/// What the configuration says about an arm's shape, read once for every
/// front end: the model, its lengths, each joint's conversion and range.

#include <array>
#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "jorvane/kinematics/JointParameters.h"
#include "jorvane/kinematics/OrvaneKinematics.h"

class CArmControl;
class ConfigFile;

namespace jorvane {

/// One motor as the configuration describes it.
struct JointGeometry {
    ZVK::JointParameters parameters;      ///< counts <-> radians, as the motor converts them
    std::int32_t encoderMin = 0;          ///< lowest counts the motor may be sent to
    std::int32_t encoderMax = 0;          ///< highest counts the motor may be sent to
    std::uint8_t slaveId = 0;             ///< its address on the arm's bus
    std::int16_t speedLimit = 0;          ///< configured "maxpspeed_nmp", firmware units
    std::int16_t negativeSpeedLimit = 0;  ///< configured "maxnspeed_nmp", firmware units
    std::uint8_t accelerationLimit = 0;   ///< configured "maxaccel_nmp", firmware units
    std::int32_t startEncoder = 0;        ///< where calibration leaves the motor, counts

    /// The joint's range in radians, lower end first (the configuration may
    /// give it from either end).
    ///@{
    double lowerRadians() const;
    double upperRadians() const;
    ///@}
};

/// The arm's shape: what the view, the recorder, Python's kinematics, the
/// tool, the network node and the robot description need, from one reading.
struct ArmGeometry {
    std::string modelName;              ///< "Orvane5W", ...; selects the kinematics model
    std::array<double, 4> segments{};   ///< "segment1" .. "segment4", the configuration's unit
    std::vector<JointGeometry> joints;  ///< one a motor, in motor order
    bool gripperPresent = false;        ///< the gripper is the last motor
    /// The last motor's counts when the gripper is open, and closed.
    ///@{
    std::int32_t gripperOpenEncoders = 0;
    std::int32_t gripperCloseEncoders = 0;
    ///@}
    std::vector<int> sensorCounts;  ///< readings of each sensor controller

    /// The number of motors.
    int motorCount() const { return static_cast<int>(joints.size()); }
    /// The segments the models use: one fewer than the motors after the first
    /// two, at most four.
    std::vector<double> usedSegments() const;
    /// Longest reach from the shoulder: the sum of the used segments.
    double reach() const;
    /// Every joint's parameters, for the kinematics models.
    std::vector<ZVK::JointParameters> jointParameters() const;

    /// A motor's counts as its joint angle. @throw std::out_of_range for a
    /// motor the arm does not have
    ///@{
    double radians(int motor, std::int32_t counts) const;
    double degrees(int motor, std::int32_t counts) const;
    ///@}
    /// Rounded as the motors round. @throw std::out_of_range, std::domain_error
    std::int32_t countsOfRadians(int motor, double radians) const;
    /// True when counts lie within the motor's configured range.
    bool inRange(int motor, std::int32_t counts) const;
    /// 0 closed .. 1 open, from the last motor's counts; none without a gripper.
    std::optional<double> gripperOpening(std::int32_t counts) const;

    /// "joint1" .. "jointN"; "gripper" for the last motor when the arm has one.
    /// These are the names of joint states on the network and in the robot
    /// description. @throw std::out_of_range
    std::string jointName(int motor) const;
    /// Every motor's joint name, in motor order.
    std::vector<std::string> jointNames() const;
    /// The motor a joint name stands for; none for a name the arm has not.
    std::optional<int> motorOfJointName(const std::string& name) const;
};

/// "joint1" .. "jointN", the last one "gripper" when the arm has a gripper:
/// the names of the joints everywhere (joint states, the robot description).
std::vector<std::string> jointNames(int motorCount, bool gripperPresent);

/// Reads a configuration's geometry without opening any line, with the same
/// conversions the arm's motors make.
/// @throw ConfigFileOpenException and the configuration reader's exceptions
ArmGeometry readArmGeometry(const std::string& configFile);
/// The same from an open reader (a file or a caller's stream).
/// @throw the configuration reader's exceptions
ArmGeometry readArmGeometry(ConfigFile& config);
/// The geometry of a created arm.
ArmGeometry geometryOf(const CArmControl& arm);

/// The kinematics model the geometry's model name selects, configured with
/// its segments and joints.
/// @throw ZVK::NoKinematicsModelException for a name no model has;
///        std::out_of_range for more motors than the models take
std::unique_ptr<ZVK::OrvaneKinematics> makeKinematics(const ArmGeometry& geometry);

}  // namespace jorvane
