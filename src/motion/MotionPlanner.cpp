/*
 * Turns a requested motion into a plan of encoder samples one period apart, the last step possibly
 * shorter, or into a plan that carries its refusal. Cartesian paths, joint waypoints and timed
 * joint points are first made into a function of time, which forEachSampleTime walks from 0 to its
 * end. PlanBuilder::add checks the targets of a sample, and a false answer ends the walk.
 * PlanBuilder::take comes last: it checks accelerations over the kept samples and moves the plan
 * out. Unusable arguments throw, whereas a motion that fails a check is reported inside the plan.
 */
#include "jorvane/motion/MotionPlanner.h"

#include <algorithm>
#include <array>
#include <cmath>
#include <limits>
#include <stdexcept>
#include <string>
#include <utility>

#include "jorvane/kinematics/JointParameters.h"
#include "motion/CartesianPath.h"
#include "motion/JointTrajectory.h"
#include "motion/SampleCheck.h"
#include "motion/SpeedProfile.h"
#include "motion/ToolOrientation.h"

namespace jorvane::motion {

namespace {

// A last sample nearer than this to the one before it (seconds) is that one.
constexpr double kSameTime = 1e-9;

bool positiveFinite(double v) { return std::isfinite(v) && v > 0; }

void requirePeriod(double period, const char* operation) {
    if (!positiveFinite(period)) {
        throw std::invalid_argument(std::string(operation) + ": the period must be above 0");
    }
}

void requireOnePerMotor(std::size_t size, int motors, const char* operation, const char* what) {
    if (size != static_cast<std::size_t>(motors)) {
        throw std::invalid_argument(std::string(operation) + ": " + what + " holds " +
                                    std::to_string(size) + " values, the arm has " +
                                    std::to_string(motors) + " motors");
    }
}

// 0, period, 2 period, ... before the end, and the end.
template <class Visit>
void forEachSampleTime(double duration, double period, Visit visit) {
    std::size_t index = 0;
    // Times are multiplied out, not summed, so rounding does not pile up over a long motion. A
    // duration of 1.0 with period 0.4 visits 0, 0.4, 0.8 and then 1.0; a duration of 0 skips the
    // loop and visits only index 0.
    for (; static_cast<double>(index) * period < duration - kSameTime; ++index) {
        if (!visit(index, static_cast<double>(index) * period)) {
            return;
        }
    }
    visit(index, duration);
}

double distanceBetween(const Pose& a, const Pose& b) {
    return std::hypot(a.x - b.x, a.y - b.y, a.z - b.z);
}

// Turns sampled targets into a checked plan: the forward kinematics of each,
// the distance its tool point has come, the checks.
class PlanBuilder {
public:
    // Keeps a reference to arm, which must outlive the builder. present has to hold one value per
    // motor, as the planner's methods check before they get here.
    PlanBuilder(const PlannerArm& arm, const std::vector<std::int32_t>& present, double period,
                bool watchWrist)
        : arm_(arm),
          motors_(static_cast<std::size_t>(arm.motorCount())),
          check_(arm, present, period, watchWrist),
          encoders_(present) {
        plan_.motorCount = arm.motorCount();
        plan_.period = period;
        arm_.kinematics().forwardKinematics(poseValues_, encoders_);
        previousPose_ = Pose::of(poseValues_.data());
    }

    // distance < 0: the tool point's way from the sample before.
    bool add(std::size_t index, double time, const std::int32_t* targets, double distance = -1) {
        Sample s;
        s.time = time;
        std::copy_n(targets, motors_, s.encoders.begin());
        // The same counts go into encoders_ because the forward kinematics reads them from a
        // vector.
        std::copy_n(targets, motors_, encoders_.begin());
        arm_.kinematics().forwardKinematics(poseValues_, encoders_);
        s.pose = Pose::of(poseValues_.data());
        // The first sample adds nothing, so the distance counts from there and not from where the
        // arm stands. Later ones add the straight line between tool points, which cuts short a
        // curved way.
        travelled_ += index == 0 ? 0.0 : distanceBetween(previousPose_, s.pose);
        s.distance = distance < 0 ? travelled_ : distance;
        previousPose_ = s.pose;
        // The failing sample is not kept: the plan holds the samples before it, and false tells
        // the walk to stop.
        if (auto refusal = check_.check(index, s)) {
            plan_.refusal = std::move(refusal);
            return false;
        }
        plan_.samples.push_back(s);
        return true;
    }

    void refuseUnreachable(std::size_t index, double time, double distance, const Pose& pose) {
        plan_.refusal = check_.unreachable(index, time, distance, pose);
    }

    // The plan, refused at the first sample that fails, the accelerations
    // over all samples kept included.
    MotionPlan take() {
        // Runs after a refusal by add as well, on the samples kept until then; the flag says
        // whether they are the whole motion. A refusal found here replaces the earlier one, and
        // the samples are cut back to those before it.
        if (auto abrupt = check_.checkAccelerations(plan_.samples, !plan_.refused())) {
            plan_.samples.resize(abrupt->sample);
            plan_.refusal = std::move(abrupt);
        }
        return std::move(plan_);
    }

private:
    const PlannerArm& arm_;
    std::size_t motors_;
    SampleCheck check_;
    MotionPlan plan_;
    std::vector<std::int32_t> encoders_;
    std::vector<double> poseValues_;
    Pose previousPose_;
    double travelled_ = 0.0;
};

// Decides whether cartesianPath has the sample check watch the wrist; the match is on the exact
// model name.
bool rightAngledWrist(const std::string& model) {
    return model == "Orvane6RG" || model == "Orvane6RT";
}

// Counts as the encoder conversion rounds them: halves away from zero.
std::int32_t roundedCounts(double v) {
    return static_cast<std::int32_t>(v >= 0 ? std::floor(v + 0.5) : std::ceil(v - 0.5));
}

}  // namespace

MotionPlanner::MotionPlanner(ArmDescription arm, double toolSpeedLimit)
    : arm_(std::move(arm)), toolSpeedLimit_(toolSpeedLimit) {
    if (!positiveFinite(toolSpeedLimit)) {
        throw std::invalid_argument("MotionPlanner: the tool speed limit must be above 0");
    }
}

// The line begins at start, not at the pose of present, which serves the inverse kinematics and
// the checks. Limits and exceptions are those of cartesianPath.
MotionPlan MotionPlanner::line(const Pose& start, const Pose& goal,
                               const std::vector<std::int32_t>& present,
                               const CartesianOptions& options) const {
    return cartesianPath({start, goal}, present, options);
}

MotionPlan MotionPlanner::cartesianPath(const std::vector<Pose>& poses,
                                        const std::vector<std::int32_t>& present,
                                        const CartesianOptions& options) const {
    constexpr const char* kOperation = "MotionPlanner::cartesianPath";
    requireOnePerMotor(present.size(), arm_.motorCount(), kOperation, "present");
    requirePeriod(options.period, kOperation);
    // Negated so that a speed that is not a number is refused too. Speeds of 0 or below pass here
    // and are refused by the CartesianPath constructor.
    if (!(options.speed <= toolSpeedLimit_)) {
        throw std::invalid_argument(std::string(kOperation) + ": a tool speed of " +
                                    std::to_string(options.speed) + " is above the limit of " +
                                    std::to_string(toolSpeedLimit_));
    }
    const std::string& model = arm_.description().model;
    const CartesianPath path(poses, orientationKindOf(model),
                             {options.speed, options.acceleration, options.blendRadius,
                              options.angularSpeed});

    PlanBuilder builder(arm_, present, options.period, rightAngledWrist(model));
    // Six slots whatever the arm; those beyond its motor count stay 0.
    std::array<std::int32_t, 6> near{};
    std::copy(present.begin(), present.end(), near.begin());
    std::array<std::int32_t, 6> targets{};
    const ZVK::OrvaneKinematics& kinematics = arm_.kinematics();
    forEachSampleTime(path.duration(), options.period, [&](std::size_t index, double t) {
        const CartesianPath::Point point = path.at(t);
        const std::array<double, 6> pose = point.pose.values();
        if (!kinematics.tryInverse(pose.data(), near.data(), targets.data())) {
            builder.refuseUnreachable(index, t, point.distance, point.pose);
            return false;
        }
        // The solution just found becomes the reference for the next sample's inverse, as present
        // was for the first, so the choice of arm posture follows the motion.
        near = targets;
        // The path's own distance is passed on, since the lines between samples would come out
        // short on a rounded corner.
        return builder.add(index, t, targets.data(), point.distance);
    });
    return builder.take();
}

MotionPlan MotionPlanner::jointPath(const std::vector<std::vector<std::int32_t>>& waypoints,
                                    const std::vector<std::int32_t>& present,
                                    const JointPathOptions& options) const {
    constexpr const char* kOperation = "MotionPlanner::jointPath";
    const int motors = arm_.motorCount();
    requireOnePerMotor(present.size(), motors, kOperation, "present");
    for (const auto& w : waypoints) {
        requireOnePerMotor(w.size(), motors, kOperation, "a waypoint");
    }
    requirePeriod(options.period, kOperation);
    auto fraction = [](double f) { return std::isfinite(f) && f > 0 && f <= 1; };
    if (!fraction(options.speedFraction) || !fraction(options.accelerationFraction)) {
        throw std::invalid_argument(std::string(kOperation) +
                                    ": the speed and acceleration fractions must lie in (0, 1]");
    }

    // One straight line a stretch, each timed along its way from 0 to 1 by
    // the joint that needs longest.
    struct Stretch {
        // These point into present and waypoints, which belong to the caller and stay put until
        // the plan is built.
        const std::vector<std::int32_t>* from;
        const std::vector<std::int32_t>* to;
        double startTime;
        SpeedProfile profile;
    };
    const std::vector<JointLimits>& limits = arm_.description().jointLimits;
    std::vector<Stretch> stretches;
    double duration = 0;
    const std::vector<std::int32_t>* from = &present;
    for (const auto& to : waypoints) {
        // A joint that does not move sets no limit, so infinity is left only when none moves.
        double speed = std::numeric_limits<double>::infinity();
        double acceleration = std::numeric_limits<double>::infinity();
        for (std::size_t j = 0; j < to.size(); ++j) {
            // Converted before subtracting, so counts far apart cannot overflow 32 bits.
            const double counts = std::fabs(static_cast<double>(to[j]) - (*from)[j]);
            if (counts > 0) {
                // Dividing by the counts to travel turns a joint's limit into shares of the way
                // per second. At 2000 counts per second allowed, 1000 counts give 2 and 4000
                // counts give 0.5; the smaller wins, and the stretch takes at least 2 seconds.
                speed = std::min(speed, options.speedFraction * limits[j].speed / counts);
                acceleration = std::min(acceleration, options.accelerationFraction *
                                                          limits[j].acceleration / counts);
            }
        }
        if (!std::isfinite(speed)) {
            continue;  // already there
        }
        // Starts where the stretches so far end, so duration is read here before this stretch is
        // added to it.
        Stretch s{from, &to, duration, SpeedProfile({{1.0, speed}}, acceleration)};
        duration += s.profile.duration();
        stretches.push_back(std::move(s));
        from = &to;
    }

    PlanBuilder builder(arm_, present, options.period, false);
    std::array<std::int32_t, 6> targets{};
    // With no stretch to run, the plan is a single sample at time 0 that holds the present
    // position.
    std::copy(present.begin(), present.end(), targets.begin());
    forEachSampleTime(duration, options.period, [&](std::size_t index, double t) {
        // Finds the first stretch starting after t; the one before it is under way. With starts at
        // 0 and 2, t = 2 falls to the second stretch at u = 0, which is the same position as the
        // end of the first.
        auto next =
            std::upper_bound(stretches.begin(), stretches.end(), t,
                             [](double time, const Stretch& s) { return time < s.startTime; });
        if (next != stretches.begin()) {
            const Stretch& s = *(next - 1);
            const double u = s.profile.at(t - s.startTime).distance;
            for (std::size_t j = 0; j < s.to->size(); ++j) {
                const double a = (*s.from)[j];
                // One u for all joints keeps them in step, so they start and arrive together.
                targets[j] = roundedCounts(a + u * ((*s.to)[j] - a));
            }
        }
        return builder.add(index, t, targets.data());
    });
    return builder.take();
}

MotionPlan MotionPlanner::trajectory(const std::vector<TrajectoryPoint>& points,
                                     const std::vector<std::int32_t>& present,
                                     double period) const {
    constexpr const char* kOperation = "MotionPlanner::trajectory";
    const int motors = arm_.motorCount();
    const auto joints = static_cast<std::size_t>(motors);
    requireOnePerMotor(present.size(), motors, kOperation, "present");
    requirePeriod(period, kOperation);
    // Must come before points.front() below, and ensures the interpolation has a point.
    if (points.empty()) {
        throw std::invalid_argument(std::string(kOperation) + ": no point");
    }
    const std::vector<ZVK::JointParameters>& parameters = arm_.description().joints;
    std::vector<double> times;
    std::vector<double> positions;
    std::vector<double> slopes;
    std::vector<bool> given;
    // A first point at time 0 takes the place of this row, and the motion then begins at that
    // point's positions instead of at present.
    if (points.front().time > 0) {
        // From where the arm stands, at rest.
        times.push_back(0.0);
        for (std::size_t j = 0; j < joints; ++j) {
            positions.push_back(ZVK::encoderToAngle(present[j], parameters[j]));
            slopes.push_back(0.0);
        }
        given.push_back(true);
    }
    for (const TrajectoryPoint& p : points) {
        // Strictly rising times matter because the slopes and the cubic divide by the gaps between
        // them. The negated comparison lets a first point at 0 through only while times is empty.
        if (!std::isfinite(p.time) || p.time < 0 || (!times.empty() && !(p.time > times.back()))) {
            throw std::invalid_argument(std::string(kOperation) +
                                        ": point times must rise from 0 on");
        }
        requireOnePerMotor(p.positions.size(), motors, kOperation, "a point's positions");
        if (!p.velocities.empty()) {
            requireOnePerMotor(p.velocities.size(), motors, kOperation, "a point's velocities");
        }
        for (std::size_t j = 0; j < joints; ++j) {
            // The 0 is a placeholder for a point without velocities; given marks it to be
            // overwritten below.
            const double v = p.velocities.empty() ? 0.0 : p.velocities[j];
            if (!std::isfinite(p.positions[j]) || !std::isfinite(v)) {
                throw std::invalid_argument(std::string(kOperation) + ": a value is not finite");
            }
            positions.push_back(p.positions[j]);
            slopes.push_back(v);
        }
        times.push_back(p.time);
        given.push_back(!p.velocities.empty());
    }
    // Worked out over all points, then used only where no velocities were given. A last point
    // without them gets slope 0, so the motion ends at rest there.
    const std::vector<double> chosen =
        JointTrajectory::shapePreservingSlopes(times, positions, joints);
    for (std::size_t k = 0; k < times.size(); ++k) {
        if (!given[k]) {
            std::copy_n(chosen.begin() + static_cast<std::ptrdiff_t>(k * joints), joints,
                        slopes.begin() + static_cast<std::ptrdiff_t>(k * joints));
        }
    }
    // positions is moved from here, so the slopes have to be computed first.
    const JointTrajectory interpolation(times, std::move(positions), std::move(slopes), joints);

    PlanBuilder builder(arm_, present, period, false);
    std::array<double, 6> angles{};
    std::array<std::int32_t, 6> targets{};
    forEachSampleTime(interpolation.duration(), period, [&](std::size_t index, double t) {
        interpolation.at(t, angles.data());
        for (std::size_t j = 0; j < joints; ++j) {
            // Interpolation runs in joint angles, and conversion to counts comes last, so rounding
            // does not feed back into the curve.
            targets[j] = ZVK::angleToEncoder(angles[j], parameters[j]);
        }
        return builder.add(index, t, targets.data());
    });
    return builder.take();
}

}  // namespace jorvane::motion
