#include "jorvane/description/RobotDescription.h"

#include <algorithm>
#include <cmath>
#include <stdexcept>
#include <tuple>
#include <utility>

#include "description/RigidMath.h"

namespace jorvane {

namespace {

using Vector = std::array<double, 3>;
using Shape = RobotDescription::Shape;

constexpr double kPi = ZVK::kPi;
// Link radii as a share of the arm's reach: drawn to look like an arm, not
// measured.
constexpr double kRadiusPerReach = 0.06;

// A body along the link's z axis from its origin.
Shape alongZ(double radius, double length) {
    return {Shape::Kind::kCylinder, {radius, length, 0.0}, {0.0, 0.0, length / 2}, {}};
}

// A body along the link's -x axis from its origin: the right-angled last segment.
Shape alongMinusX(double radius, double length) {
    return {Shape::Kind::kCylinder,
            {radius, length, 0.0},
            {-length / 2, 0.0, 0.0},
            {0.0, kPi / 2, 0.0}};
}

std::vector<Shape> bodyIf(double length, Shape shape) {
    return length > 0 ? std::vector<Shape>{shape} : std::vector<Shape>{};
}

bool isFrameNameText(const std::string& text) {
    return std::all_of(text.begin(), text.end(), [](char c) {
        return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') ||
               c == '_';
    });
}

// The joint's range: where both the angle check and the encoder range of the
// motor let a target through.
std::pair<double, double> jointRange(const JointGeometry& m) {
    const double a = ZVK::encoderToAngle(m.encoderMin, m.parameters);
    const double b = ZVK::encoderToAngle(m.encoderMax, m.parameters);
    const double lower =
        std::max(std::min(a, b), std::min(m.parameters.angleOffset, m.parameters.angleEnd));
    const double upper =
        std::min(std::max(a, b), std::max(m.parameters.angleOffset, m.parameters.angleEnd));
    return {lower, upper};
}

double perCount(const JointGeometry& m) {
    return ZVK::kTwoPi / std::abs(static_cast<double>(m.parameters.encodersPerCycle));
}

}  // namespace

// Builds the links and joints of one model into the description.
class DescriptionBuilder {
public:
    explicit DescriptionBuilder(RobotDescription& d)
        : d_(d), names_(jointNames(d.motorCount(), d.geometry_.gripperPresent)) {
        const std::array<double, 4>& e = d.geometry_.segments;
        const double s = d.options_.metresPerUnit;
        l_ = {e[0] * s, e[1] * s, e[2] * s, e[3] * s};
    }

    void build() {
        const std::string& model = d_.geometry_.modelName;
        if (model == "Orvane5W") {
            fiveMotorArm();
        } else if (model == "Orvane6W") {
            straightWristArm();
        } else if (model == "Orvane6RG") {
            rightAngleArm(false);
        } else if (model == "Orvane6RT") {
            rightAngleArm(true);
        } else {
            throw std::invalid_argument("no robot description for model name '" + model +
                                        "' (Orvane5W, Orvane6W, Orvane6RG and Orvane6RT have one)");
        }
    }

private:
    void requireMotors(int count) const {
        if (d_.motorCount() != count) {
            throw std::invalid_argument("model " + d_.geometry_.modelName + " has " +
                                        std::to_string(count) + " motors, the configuration " +
                                        std::to_string(d_.motorCount()));
        }
    }

    std::string link(const std::string& name, std::vector<Shape> shapes) {
        d_.links_.push_back({d_.options_.linkPrefix + name, std::move(shapes)});
        return d_.links_.back().name;
    }

    std::string motorLink(int motor, std::vector<Shape> shapes) {
        return link("link" + std::to_string(motor + 1), std::move(shapes));
    }

    void revolute(int motor, const std::string& parent, const std::string& child, Vector xyz,
                  Vector rpy, Vector axis) {
        const JointGeometry& m = d_.geometry_.joints[static_cast<std::size_t>(motor)];
        DescribedJoint j;
        j.name = names_[static_cast<std::size_t>(motor)];
        j.parent = parent;
        j.child = child;
        j.motor = motor;
        j.xyz = xyz;
        j.rpy = rpy;
        j.axis = axis;
        std::tie(j.lower, j.upper) = jointRange(m);
        // The slower of the two ways, as the description gives one limit.
        j.velocity = kCountsPerSecondPerSpeedUnit * std::min(m.speedLimit, m.negativeSpeedLimit) *
                     perCount(m);
        j.acceleration =
            kCountsPerSecondSquaredPerAccelerationUnit * m.accelerationLimit * perCount(m);
        d_.joints_.push_back(j);
    }

    void fixed(const std::string& name, const std::string& parent, const std::string& child,
               Vector xyz, Vector rpy) {
        DescribedJoint j;
        j.name = name;
        j.parent = parent;
        j.child = child;
        j.xyz = xyz;
        j.rpy = rpy;
        d_.joints_.push_back(j);
    }

    double radius() const { return kRadiusPerReach * (l_[0] + l_[1] + l_[2] + l_[3]); }

    // Base and turret; joint 1 turns the arm's vertical plane about z.
    std::string baseAndTurret() {
        const double r = radius();
        const std::string base =
            link("base", {{Shape::Kind::kCylinder, {2 * r, 2 * r, 0.0}, {0.0, 0.0, -2.5 * r}, {}}});
        const std::string turret =
            motorLink(0, {{Shape::Kind::kCylinder, {1.5 * r, 3 * r, 0.0}, {0.0, 0.0, 0.0}, {}}});
        revolute(0, base, turret, {}, {}, {0, 0, 1});
        return turret;
    }

    // The tool frame on the link that carries it and, when the last motor is
    // no part of the chain, its jaw swinging at the tool point.
    void toolAndJaw(const std::string& carrier, Vector xyz, Vector rpy, int jawMotor) {
        d_.toolLink_ = link("tool", {});
        fixed("tool_mount", carrier, d_.toolLink_, xyz, rpy);
        if (jawMotor < 0) {
            return;
        }
        const double r = radius();
        const std::string jaw = motorLink(
            jawMotor,
            {{Shape::Kind::kBox, {0.2 * r, 0.8 * r, 1.2 * r}, {0.4 * r, 0.0, 0.6 * r}, {}}});
        revolute(jawMotor, carrier, jaw, xyz, rpy, {0, 1, 0});
        if (d_.geometry_.gripperPresent) {
            d_.gripperJoint_ = d_.joints_.back().name;
        }
    }

    // Joints 2 and 3 bend the arm in its plane: elevation of the upper arm
    // and the elbow's interior angle (pi stretched). The forearm runs
    // straight to the tool point, so joint 4 turns the hand about it.
    void fiveMotorArm() {
        requireMotors(5);
        const double r = radius();
        const std::string turret = baseAndTurret();
        // Links run along their z axes: the elevation e is an inclination of
        // pi/2 - e from the vertical.
        const std::string upper = motorLink(1, bodyIf(l_[0], alongZ(r, l_[0])));
        revolute(1, turret, upper, {}, {0.0, kPi / 2, 0.0}, {0, -1, 0});
        const std::string fore = motorLink(2, bodyIf(l_[1], alongZ(0.8 * r, l_[1])));
        revolute(2, upper, fore, {0.0, 0.0, l_[0]}, {0.0, kPi, 0.0}, {0, -1, 0});
        const std::string hand = motorLink(3, bodyIf(l_[2], alongZ(0.7 * r, l_[2])));
        revolute(3, fore, hand, {0.0, 0.0, l_[1]}, {}, {0, 0, 1});
        toolAndJaw(hand, {0.0, 0.0, l_[2]}, {}, 4);
    }

    // Joints 2 to 4 incline the upper arm, forearm and wrist from the
    // vertical (motor angles pi/2, pi and pi give an arm stretched forward).
    std::string sixMotorArmToWrist() {
        requireMotors(6);
        const double r = radius();
        const std::string turret = baseAndTurret();
        const std::string upper = motorLink(1, bodyIf(l_[0], alongZ(r, l_[0])));
        revolute(1, turret, upper, {}, {0.0, -kPi / 2, 0.0}, {0, 1, 0});
        const std::string fore = motorLink(2, bodyIf(l_[1], alongZ(0.8 * r, l_[1])));
        revolute(2, upper, fore, {0.0, 0.0, l_[0]}, {0.0, -kPi, 0.0}, {0, 1, 0});
        const std::string wrist = motorLink(3, bodyIf(l_[2], alongZ(0.7 * r, l_[2])));
        revolute(3, fore, wrist, {0.0, 0.0, l_[1]}, {0.0, kPi, 0.0}, {0, -1, 0});
        return wrist;
    }

    // Joint 5 turns the tool about the wrist segment, which runs on to the
    // tool point; the tool frame's x is a quarter turn on from the link's, so
    // that its Z-X-Z angles are the library's phi, theta and psi.
    void straightWristArm() {
        const std::string wrist = sixMotorArmToWrist();
        const std::string hand = motorLink(4, bodyIf(l_[3], alongZ(0.6 * radius(), l_[3])));
        revolute(4, wrist, hand, {0.0, 0.0, l_[2]}, {}, {0, 0, -1});
        toolAndJaw(hand, {0.0, 0.0, l_[3]}, {0.0, 0.0, kPi / 2}, 5);
    }

    // Joint 5 turns the right-angled last segment about the wrist segment;
    // the tool frame has z along the last segment and x along the wrist. With
    // toolTurn, joint 6 turns the tool about its own z.
    void rightAngleArm(bool toolTurn) {
        const double r = radius();
        const std::string wrist = sixMotorArmToWrist();
        const std::string flange = motorLink(4, bodyIf(l_[3], alongMinusX(0.6 * r, l_[3])));
        revolute(4, wrist, flange, {0.0, 0.0, l_[2]}, {}, {0, 0, -1});
        const Vector toolXyz{-l_[3], 0.0, 0.0};
        const Vector toolRpy{0.0, -kPi / 2, 0.0};
        if (!toolTurn) {
            toolAndJaw(flange, toolXyz, toolRpy, 5);
            return;
        }
        const std::string hand = motorLink(
            5, {{Shape::Kind::kCylinder, {0.8 * r, 0.4 * r, 0.0}, {0.0, 0.0, -0.2 * r}, {}}});
        revolute(5, flange, hand, toolXyz, toolRpy, {0, 0, -1});
        toolAndJaw(hand, {}, {}, -1);
    }

    RobotDescription& d_;
    std::vector<std::string> names_;
    std::array<double, 4> l_{};
};

RobotDescription::RobotDescription(const ArmGeometry& geometry, DescriptionOptions options)
    : geometry_(geometry), options_(std::move(options)), robotName_(geometry.modelName) {
    if (!(options_.metresPerUnit > 0) || !std::isfinite(options_.metresPerUnit)) {
        throw std::invalid_argument("metres per unit must be a positive number");
    }
    if (!isFrameNameText(options_.linkPrefix)) {
        throw std::invalid_argument("link prefix '" + options_.linkPrefix +
                                    "' may hold only letters, digits and '_'");
    }
    DescriptionBuilder(*this).build();
}

std::vector<std::string> RobotDescription::linkNames() const {
    std::vector<std::string> names;
    for (const Link& l : links_) {
        names.push_back(l.name);
    }
    return names;
}

std::vector<std::string> RobotDescription::armJoints() const {
    // Walk up from the tool: every joint has one parent.
    std::vector<std::string> chain;
    std::string at = toolLink_;
    while (at != baseLink()) {
        const auto j = std::find_if(joints_.begin(), joints_.end(),
                                    [&](const DescribedJoint& x) { return x.child == at; });
        if (j->motor >= 0) {
            chain.insert(chain.begin(), j->name);
        }
        at = j->parent;
    }
    return chain;
}

std::vector<LinkTransform> RobotDescription::movingTransforms(
    const std::vector<double>& motorAngles) const {
    if (motorAngles.size() != geometry_.joints.size()) {
        throw std::invalid_argument(std::to_string(motorAngles.size()) + " joint angles for " +
                                    std::to_string(geometry_.joints.size()) + " motors");
    }
    std::vector<LinkTransform> moving;
    for (const DescribedJoint& j : joints_) {
        if (j.motor < 0) {
            continue;
        }
        const double angle = motorAngles[static_cast<std::size_t>(j.motor)];
        const Transform origin{j.xyz, rigid::fromRpy(j.rpy)};
        const Transform turn{{}, rigid::aboutAxis(j.axis, angle)};
        moving.push_back({j.parent, j.child, rigid::compose(origin, turn)});
    }
    return moving;
}

std::vector<LinkTransform> RobotDescription::fixedTransforms() const {
    std::vector<LinkTransform> fixedOnes;
    for (const DescribedJoint& j : joints_) {
        if (j.motor < 0) {
            fixedOnes.push_back({j.parent, j.child, {j.xyz, rigid::fromRpy(j.rpy)}});
        }
    }
    return fixedOnes;
}

Transform RobotDescription::toolPose(const std::vector<double>& motorAngles) const {
    std::vector<LinkTransform> all = movingTransforms(motorAngles);
    const std::vector<LinkTransform> fixedOnes = fixedTransforms();
    all.insert(all.end(), fixedOnes.begin(), fixedOnes.end());
    Transform pose;
    std::string at = toolLink_;
    while (at != baseLink()) {
        const auto t = std::find_if(all.begin(), all.end(),
                                    [&](const LinkTransform& x) { return x.child == at; });
        pose = rigid::compose(t->transform, pose);
        at = t->parent;
    }
    return pose;
}

std::string linkPrefixFor(const std::string& nameSpace) {
    std::string prefix = nameSpace;
    std::replace(prefix.begin(), prefix.end(), '/', '_');
    return prefix.empty() ? prefix : prefix + "_";
}

}  // namespace jorvane
