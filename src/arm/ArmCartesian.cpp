// Cartesian position and moves of the arm: the kinematics model that the
// configuration's model name selects, fed with the motors' positions.

#include <algorithm>
#include <array>
#include <cmath>
#include <cstdint>
#include <memory>
#include <stdexcept>
#include <string>
#include <vector>

#include "jorvane/arm/ArmGeometry.h"
#include "jorvane/kinematics/NoKinematicsModelException.h"
#include "jorvane/arm/CArmControl.h"
#include "jorvane/common/Exception.h"

namespace {

const ZVK::OrvaneKinematics& readyModel(const std::unique_ptr<ZVK::OrvaneKinematics>& model,
                                        const std::string& modelName) {
    if (!model) {
        throw ZVK::NoKinematicsModelException(modelName);
    }
    return *model;
}

std::vector<std::int32_t> presentPositions(const COrvBase& base) {
    std::vector<std::int32_t> positions;
    for (int i = 0; i < base.motorCount(); ++i) {
        positions.push_back(base.motor(i).pvp().position);
    }
    return positions;
}

// A NaN or an infinity is the caller's error, refused before the positions
// are read rather than reported as a pose without a solution.
void requireFinitePose(const std::array<double, 6>& pose, const char* operation) {
    for (double value : pose) {
        if (!std::isfinite(value)) {
            throw std::invalid_argument(std::string(operation) + ": pose is not finite");
        }
    }
}

}  // namespace

void CArmControl::setUpKinematics() {
    try {
        kinematics_ = jorvane::makeKinematics(jorvane::geometryOf(*this));
    } catch (const ZVK::NoKinematicsModelException&) {
        // Cartesian operations say so by name when they are asked for.
        return;
    }
    kinematicsReady_ = true;
}

void CArmControl::readPose(double& x, double& y, double& z, double& phi, double& theta, double& psi,
                           bool refresh) {
    if (!kinematicsReady_) {
        setUpKinematics();
    }
    const ZVK::OrvaneKinematics& model = readyModel(kinematics_, robotBase_->general().modelName);
    if (refresh) {
        robotBase_->readAllPositions();
    }
    std::vector<double> pose;
    model.forwardKinematics(pose, presentPositions(*robotBase_));
    x = pose[0];
    y = pose[1];
    z = pose[2];
    phi = pose[3];
    theta = pose[4];
    psi = pose[5];
}

void CArmControl::readPose(std::array<double, 6>& pose) {
    readPose(pose[0], pose[1], pose[2], pose[3], pose[4], pose[5], true);
}

void CArmControl::computeInverse(double x, double y, double z, double phi, double theta, double psi,
                                 std::vector<std::int32_t>::iterator output) {
    requireFinitePose({x, y, z, phi, theta, psi}, "computeInverse");
    if (!kinematicsReady_) {
        setUpKinematics();
    }
    const ZVK::OrvaneKinematics& model = readyModel(kinematics_, robotBase_->general().modelName);
    robotBase_->readAllPositions();
    std::vector<std::int32_t> present;
    for (int i = 0; i < motorCount(); ++i) {
        present.push_back(readMotorEncoder(i, false));
    }
    model.inverseKinematics(output, {x, y, z, phi, theta, psi}, present);
}

void CArmControl::computeInverseFrom(double x, double y, double z, double phi, double theta,
                                     double psi, std::vector<std::int32_t>::iterator output,
                                     const std::vector<std::int32_t>& currentEncoders) {
    if (!kinematicsReady_) {
        setUpKinematics();
    }
    readyModel(kinematics_, robotBase_->general().modelName)
        .inverseKinematics(output, {x, y, z, phi, theta, psi}, currentEncoders);
}

void CArmControl::moveToPose(double x, double y, double z, double phi, double theta, double psi,
                             bool wait) {
    requireFinitePose({x, y, z, phi, theta, psi}, "moveToPose");
    if (!kinematicsReady_) {
        setUpKinematics();
    }
    readyModel(kinematics_, robotBase_->general().modelName);
    robotBase_->readAllPositions();
    const std::vector<std::int32_t> present = presentPositions(*robotBase_);
    // Starting from the present positions rather than zeros: a motor the
    // model writes no target for then stays where it is.
    std::vector<std::int32_t> solution = present;
    computeInverseFrom(x, y, z, phi, theta, psi, solution.begin(), present);
    // All or nothing: the range check's slack at joints 1 and 2 can admit a
    // target a few counts past an encoder range, and a motor refusing its
    // target after the first ones have theirs would leave the arm half-moved.
    for (int i = 0; i < motorCount(); ++i) {
        if (!robotBase_->motor(i).encoderInRange(solution[static_cast<std::size_t>(i)])) {
            throw MotorOutOfRangeException();
        }
    }
    moveAllMotorsToEncoders(solution, wait, 0);
}

void CArmControl::moveToPose(const std::vector<double>& pose, bool wait) {
    if (pose.size() < 6) {
        throw std::invalid_argument("moveToPose: pose holds " + std::to_string(pose.size()) +
                                    " values, needs 6");
    }
    moveToPose(pose[0], pose[1], pose[2], pose[3], pose[4], pose[5], wait);
}
