#pragma once

/// @file
/// The motion planner: Cartesian lines and paths, joint paths and timed
/// trajectories, sampled at the line's rate and checked whole before
/// anything moves. Pure computation: it sends nothing.

#include <cstdint>
#include <vector>

#include "jorvane/motion/ArmDescription.h"
#include "jorvane/motion/MotionPlan.h"
#include "jorvane/motion/Pose.h"

namespace jorvane::motion {

/// The tool speed no Cartesian motion may exceed unless the planner is told
/// otherwise: length unit (mm in the sample configurations) per second.
constexpr double kDefaultToolSpeedLimit = 50.0;

/// How a Cartesian line or path is timed and sampled.
struct CartesianOptions {
    double speed = kDefaultToolSpeedLimit;  ///< tool point, length unit per second
    double acceleration = 200.0;            ///< tool point, length unit per second squared
    /// Corners rounded by arcs that leave the lines at most this far from the
    /// corner (and at most half a line's length); 0: the tool stops at each
    /// waypoint. In an arc the tool is no faster than sqrt(acceleration x
    /// the arc's radius).
    double blendRadius = 0.0;
    double angularSpeed = 0.5;  ///< the tool's turn, radians per second
    double period = 0.02;       ///< seconds between samples
};

/// How a joint path is timed and sampled.
struct JointPathOptions {
    double speedFraction = 0.5;         ///< of each joint's speed limit, in (0, 1]
    double accelerationFraction = 0.5;  ///< of each joint's acceleration limit, in (0, 1]
    double period = 0.02;               ///< seconds between samples
};

/// One point of a timed trajectory, as a FollowJointTrajectory goal carries it.
struct TrajectoryPoint {
    double time = 0.0;  ///< seconds from the start, above the point before
    /// Motor angles in radians (as encoderToAngle gives them), one per motor.
    std::vector<double> positions;
    /// Radians per second, one per motor; empty: the planner chooses them.
    std::vector<double> velocities;
};

/// Plans motions of one arm. Every plan starts where the arm stands (its
/// present encoder positions), and every sample is checked: a solution of the
/// inverse kinematics within the joints' ranges (Cartesian motions), each
/// target within its motor's encoder range, each joint's speed between
/// samples within its limit (one count of rounding allowed), the right-angled
/// wrist away from its singular pose (Cartesian motions of Orvane6RG and
/// Orvane6RT), and each joint's acceleration within its limit, the arm at
/// rest before and after the motion. The first failing sample refuses the
/// whole motion. Each sample's targets are solved near the previous sample's.
class MotionPlanner {
public:
    /// @throw std::invalid_argument as PlannerArm, and for a tool speed limit
    ///        not above 0
    explicit MotionPlanner(ArmDescription arm, double toolSpeedLimit = kDefaultToolSpeedLimit);

    /// The arm planned for.
    const PlannerArm& arm() const { return arm_; }
    /// The fastest tool speed a Cartesian motion may ask for.
    double toolSpeedLimit() const { return toolSpeedLimit_; }

    /// The tool's straight line from start to goal, orientation interpolated
    /// (as cartesianPath). start is where the arm stands: the first sample must
    /// lie within a period's travel of present.
    /// @throw std::invalid_argument as cartesianPath
    MotionPlan line(const Pose& start, const Pose& goal, const std::vector<std::int32_t>& present,
                    const CartesianOptions& options = {}) const;

    /// Straight lines through the poses, the first where the arm stands, with
    /// the corners blended as the options say, at the options' speed with a
    /// trapezoidal profile between stops. The orientation is interpolated as
    /// the model takes it: the whole rotation by quaternion slerp (Orvane6RT),
    /// the last segment's direction along the great circle (Orvane6RG), the
    /// tool's inclination in the arm's plane and its turn (Orvane6W), none
    /// (Orvane5W). A change of orientation slower at the angular speed than the
    /// line at the tool speed sets the pace, and the tool stops at its ends.
    /// @throw std::invalid_argument for a present position vector that does not
    ///        hold one value per motor, a pose or option that is not finite, a
    ///        speed above the tool speed limit, or a speed, acceleration,
    ///        angular speed or period not above 0
    MotionPlan cartesianPath(const std::vector<Pose>& poses,
                             const std::vector<std::int32_t>& present,
                             const CartesianOptions& options = {}) const;

    /// From where the arm stands through the waypoints (encoder counts, one per
    /// motor each) in straight joint-space lines, all joints of a line starting
    /// and arriving together, stopping at each waypoint; each line timed by the
    /// joint that needs longest at the options' fractions of its limits.
    /// @throw std::invalid_argument for a vector that does not hold one value
    ///        per motor, or a fraction or period outside its bounds
    MotionPlan jointPath(const std::vector<std::vector<std::int32_t>>& waypoints,
                         const std::vector<std::int32_t>& present,
                         const JointPathOptions& options = {}) const;

    /// The trajectory through its points, interpolated by cubic Hermite
    /// segments with the given velocities, or, where a point has none, slopes
    /// that do not overshoot the points (zero at the first and last point and
    /// where the motion turns back). A first point after time 0 is reached from
    /// where the arm stands, at rest, at time 0. Sampled every period from 0 to
    /// the last point's time, which is the last sample's.
    /// @throw std::invalid_argument for no point, times not rising, a vector
    ///        that does not hold one value per motor, a value that is not finite,
    ///        or a period not above 0
    MotionPlan trajectory(const std::vector<TrajectoryPoint>& points,
                          const std::vector<std::int32_t>& present, double period = 0.02) const;

private:
    PlannerArm arm_;
    double toolSpeedLimit_;
};

}  // namespace jorvane::motion
