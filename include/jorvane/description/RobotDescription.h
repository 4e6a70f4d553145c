#pragma once

/// @file
/// The arm as a robot description: URDF text for ROS 2's tools, the links'
/// frames at given joint angles (tf), and a starting point for MoveIt.

#include <array>
#include <cstdint>
#include <string>
#include <vector>

#include "jorvane/arm/ArmGeometry.h"
#include "jorvane/kinematics/JointParameters.h"

namespace jorvane {

/// The firmware's speed unit is not documented; the description takes the
/// virtual arm's: a speed limit v is 10 v counts per second.
constexpr double kCountsPerSecondPerSpeedUnit = 10.0;
/// The same for acceleration: a limit a is 100 a counts per second squared.
constexpr double kCountsPerSecondSquaredPerAccelerationUnit = 100.0;

/// The link prefix of a node in a ROS 2 namespace: "arm1" gives "arm1_",
/// "lab/arm1" gives "lab_arm1_" (a frame name holds no '/').
std::string linkPrefixFor(const std::string& nameSpace);

/// How the description names and scales the arm.
struct DescriptionOptions {
    double metresPerUnit = 0.001;  ///< the configuration's length unit in metres
    /// Put before every link name, so that several arms' frames differ in one
    /// tf tree ("arm1_" makes "arm1_base"). Letters, digits and '_' only.
    std::string linkPrefix;
};

/// A rigid transform: translation in metres, rotation as a unit quaternion.
struct Transform {
    std::array<double, 3> translation{};                 ///< x, y, z
    std::array<double, 4> rotation{0.0, 0.0, 0.0, 1.0};  ///< x, y, z, w
};

/// A child link's frame in its parent's.
struct LinkTransform {
    std::string parent;   ///< the parent link's name
    std::string child;    ///< the child link's name
    Transform transform;  ///< the child's frame in the parent's
};

/// One joint of the description. A revolute joint turns its child by the
/// motor's angle (radians, as joint states give it) about axis, after origin.
struct DescribedJoint {
    std::string name;              ///< as joint states name the motor; "tool_mount" for the tool
    std::string parent;            ///< the parent link's name
    std::string child;             ///< the child link's name
    int motor = -1;                ///< -1 for a fixed joint
    std::array<double, 3> xyz{};   ///< origin in the parent frame, metres
    std::array<double, 3> rpy{};   ///< origin's roll, pitch, yaw about fixed x, y, z
    std::array<double, 3> axis{};  ///< unit vector in the joint frame
    double lower = 0.0;            ///< radians
    double upper = 0.0;            ///< radians
    double velocity = 0.0;         ///< radians per second
    double acceleration = 0.0;     ///< radians per second squared
};

/// The links and joints of one configured arm. Joint positions are the
/// library's joint angles: the encoder offset and the rotation direction are
/// folded in, so that the tool frame at given angles is where the library's
/// forward kinematics puts the tool point (and, for the six-motor models, its
/// orientation).
class RobotDescription {
public:
    /// @throw std::invalid_argument for a model name with no description, a
    ///        motor count the model does not have, a metresPerUnit that is not
    ///        a positive number, or a prefix with other characters
    explicit RobotDescription(const ArmGeometry& geometry, DescriptionOptions options = {});

    /// The URDF's robot name: the model name.
    const std::string& robotName() const { return robotName_; }
    /// Every joint, fixed ones included, parents before children.
    const std::vector<DescribedJoint>& joints() const { return joints_; }
    /// Every link, the base first.
    std::vector<std::string> linkNames() const;
    /// The root link: the library's base frame.
    const std::string& baseLink() const { return links_.front().name; }
    /// The library's tool point.
    const std::string& toolLink() const { return toolLink_; }
    /// The joints between the base and the tool, in order.
    std::vector<std::string> armJoints() const;
    /// The gripper's joint when it is no part of the arm's chain; else empty.
    const std::string& gripperJoint() const { return gripperJoint_; }
    /// The arm's motor count.
    int motorCount() const { return static_cast<int>(geometry_.joints.size()); }

    /// The description as URDF.
    std::string urdf() const;
    /// Every revolute joint's child frame at the motors' angles (one per motor).
    /// @throw std::invalid_argument for another count of angles
    std::vector<LinkTransform> movingTransforms(const std::vector<double>& motorAngles) const;
    /// Every fixed joint's child frame.
    std::vector<LinkTransform> fixedTransforms() const;
    /// The tool frame in the base frame at the motors' angles.
    /// @throw std::invalid_argument for another count of angles
    Transform toolPose(const std::vector<double>& motorAngles) const;

    /// MoveIt's semantic description: the groups "arm" (base to tool) and, where the gripper has a
    /// joint of its own, "gripper" with its end effector; named states "start" (where calibration
    /// leaves the arm), "open" and "closed".
    std::string srdf() const;
    /// MoveIt's velocity and acceleration limits of every joint.
    std::string jointLimitsYaml() const;
    /// MoveIt's KDL solver for the group "arm".
    std::string kinematicsYaml() const;
    /// MoveIt's one FollowJointTrajectory controller over the arm's joints, whose
    /// action is controllerName + "/follow_joint_trajectory".
    std::string moveitControllersYaml(const std::string& controllerName) const;

    /// A geometric shape of a link, in the link's frame.
    struct Shape {
        /// What the shape is.
        enum class Kind { kCylinder, kBox };
        Kind kind = Kind::kCylinder;   ///< a cylinder along its z axis, or a box
        std::array<double, 3> size{};  ///< cylinder: radius, length; box: x, y, z (metres)
        std::array<double, 3> xyz{};   ///< its centre in the link frame, metres
        std::array<double, 3> rpy{};   ///< its turn in the link frame
    };
    /// A link and its body, the same for sight and collision.
    struct Link {
        std::string name;           ///< with the prefix
        std::vector<Shape> shapes;  ///< empty for a frame without a body
    };
    /// Every link, the base first.
    const std::vector<Link>& links() const { return links_; }

private:
    friend class DescriptionBuilder;

    ArmGeometry geometry_;
    DescriptionOptions options_;
    std::string robotName_;
    std::vector<Link> links_;
    std::vector<DescribedJoint> joints_;
    std::string toolLink_;
    std::string gripperJoint_;
};

}  // namespace jorvane
