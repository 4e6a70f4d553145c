/*
 * Writes configuration texts for MoveIt, each returned as a string: the semantic description,
 * joint limits, solver settings and controller list. The methods only read the links and joints
 * that RobotDescription's constructor has built, so they can be called in any order. The texts are
 * tied together by names: the group "arm" of srdf() is the key in kinematicsYaml(), and the joint
 * names have to agree across the others.
 */
#include <algorithm>
#include <sstream>

#include "description/TextFormat.h"
#include "jorvane/description/RobotDescription.h"

namespace jorvane {

namespace {

// MoveIt's own default: plans at a tenth of the limits until told otherwise.
constexpr double kDefaultScaling = 0.1;
// KDL's solver settings as MoveIt's setup assistant writes them.
constexpr double kSearchResolution = 0.005;
constexpr double kSolverTimeout = 0.05;
// Fewer joints than this cannot take a pose's orientation as well.
constexpr std::size_t kJointsForFullPose = 6;

// The name must be that of a joint in the list, as the search result is dereferenced unchecked.
// The callers here pass names taken from joints_ itself.
const DescribedJoint& jointNamed(const std::vector<DescribedJoint>& joints,
                                 const std::string& name) {
    return *std::find_if(joints.begin(), joints.end(),
                         [&](const DescribedJoint& j) { return j.name == name; });
}

void writeState(std::ostream& out, const std::string& name, const std::string& group,
                const std::vector<std::pair<std::string, double>>& values) {
    out << "  <group_state name=\"" << name << "\" group=\"" << group << "\">\n";
    for (const auto& [joint, value] : values) {
        out << "    <joint name=\"" << joint << "\" value=\"" << text::number(value) << "\"/>\n";
    }
    out << "  </group_state>\n";
}

}  // namespace

std::string RobotDescription::srdf() const {
    std::ostringstream out;
    out << "<?xml version=\"1.0\"?>\n"
        << "<!-- MoveIt's semantic description of " << text::xmlEscaped(robotName_)
        << ", beside the URDF that jorvane wrote. -->\n"
        << "<robot name=\"" << text::xmlEscaped(robotName_) << "\">\n"
        << "  <group name=\"arm\">\n"
        << "    <chain base_link=\"" << baseLink() << "\" tip_link=\"" << toolLink_ << "\"/>\n"
        << "  </group>\n";
    // The walk from tool to base leaves out the fixed tool mount and a jaw, which hangs beside the
    // tool.
    const std::vector<std::string> arm = armJoints();
    std::vector<std::pair<std::string, double>> start;
    for (const std::string& name : arm) {
        const JointGeometry& m =
            geometry_.joints[static_cast<std::size_t>(jointNamed(joints_, name).motor)];
        // The position after calibration, turned into an angle with the joint's own parameters.
        start.emplace_back(name, ZVK::encoderToAngle(m.startEncoder, m.parameters));
    }
    writeState(out, "start", "arm", start);
    // Set only when a jaw was built and the gripper is present. In Orvane6RT the last motor turns
    // the tool, so the arm is the only group.
    if (!gripperJoint_.empty()) {
        const DescribedJoint& g = jointNamed(joints_, gripperJoint_);
        const ZVK::JointParameters& p =
            geometry_.joints[static_cast<std::size_t>(g.motor)].parameters;
        // The jaw's link is no part of the chain above, so it needs a group of its own.
        out << "  <group name=\"gripper\">\n"
            << "    <link name=\"" << g.child << "\"/>\n"
            << "    <joint name=\"" << g.name << "\"/>\n"
            << "  </group>\n";
        writeState(out, "open", "gripper",
                   {{g.name, ZVK::encoderToAngle(geometry_.gripperOpenEncoders, p)}});
        writeState(out, "closed", "gripper",
                   {{g.name, ZVK::encoderToAngle(geometry_.gripperCloseEncoders, p)}});
        out << "  <end_effector name=\"gripper\" parent_link=\"" << toolLink_
            << "\" group=\"gripper\" parent_group=\"arm\"/>\n";
    }
    // Links joined by a joint touch where they meet; no other pair is left out.
    const auto hasBody = [&](const std::string& name) {
        return std::any_of(links_.begin(), links_.end(),
                           [&](const Link& l) { return l.name == name && !l.shapes.empty(); });
    };
    for (const DescribedJoint& j : joints_) {
        // The tool link has no shapes, so tool_mount gives no pair; a segment of length 0 has none
        // either and is left out in the same way.
        if (hasBody(j.parent) && hasBody(j.child)) {
            out << "  <disable_collisions link1=\"" << j.parent << "\" link2=\"" << j.child
                << "\" reason=\"Adjacent\"/>\n";
        }
    }
    out << "</robot>\n";
    return out.str();
}

std::string RobotDescription::jointLimitsYaml() const {
    std::ostringstream out;
    out << "# " << robotName_
        << ": the configured speed and acceleration limits in radians per second\n"
           "# (squared), as jorvane converts them.\n"
        << "default_velocity_scaling_factor: " << text::number(kDefaultScaling) << "\n"
        << "default_acceleration_scaling_factor: " << text::number(kDefaultScaling) << "\n"
        << "joint_limits:\n";
    // Runs over joints_ rather than armJoints(), so a jaw gets its limits as well.
    for (const DescribedJoint& j : joints_) {
        if (j.motor < 0) {
            continue;
        }
        // An acceleration of 0 or less counts as no limit: the flag turns false, though
        // max_acceleration is still written.
        const bool acceleration = j.acceleration > 0;
        out << "  " << j.name << ":\n"
            << "    has_velocity_limits: true\n"
            << "    max_velocity: " << text::number(j.velocity) << "\n"
            << "    has_acceleration_limits: " << (acceleration ? "true" : "false") << "\n"
            << "    max_acceleration: " << text::number(j.acceleration) << "\n";
    }
    return out.str();
}

std::string RobotDescription::kinematicsYaml() const {
    // Orvane5W has 4 arm joints, Orvane6W and Orvane6RG have 5, so these are position only;
    // Orvane6RT has 6 and solves for the full pose. A jaw's motor does not count, which is why six
    // motors alone are not enough.
    const bool positionOnly = armJoints().size() < kJointsForFullPose;
    std::ostringstream out;
    out << "arm:\n"
        << "  kinematics_solver: kdl_kinematics_plugin/KDLKinematicsPlugin\n"
        << "  kinematics_solver_search_resolution: " << text::number(kSearchResolution) << "\n"
        << "  kinematics_solver_timeout: " << text::number(kSolverTimeout) << "\n"
        << "  position_only_ik: " << (positionOnly ? "true" : "false") << "\n";
    return out.str();
}

std::string RobotDescription::moveitControllersYaml(const std::string& controllerName) const {
    std::ostringstream out;
    // The name listed under controller_names has to equal the key that follows, where MoveIt looks
    // up that controller's settings.
    out << "# The arm's trajectory action: " << controllerName << "/follow_joint_trajectory\n"
        << "moveit_controller_manager: moveit_simple_controller_manager/"
           "MoveItSimpleControllerManager\n"
        << "moveit_simple_controller_manager:\n"
        << "  controller_names:\n"
        << "    - " << controllerName << "\n"
        << "  " << controllerName << ":\n"
        << "    type: FollowJointTrajectory\n"
        << "    action_ns: follow_joint_trajectory\n"
        << "    default: true\n"
        << "    joints:\n";
    // Ordered from base to tool, as armJoints() puts each parent in front. A jaw's joint is not
    // among them, so this controller does not take it.
    for (const std::string& name : armJoints()) {
        out << "      - " << name << "\n";
    }
    return out.str();
}

}  // namespace jorvane
