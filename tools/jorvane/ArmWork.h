#pragma once

// The subcommands' work once the arm is there: on the tool's own session
// (jorvane::Arm over a port) and on a service's arm (--node), which take the
// same calls. One output whichever it is. Runner runs a motion with Ctrl-C
// watched (runMotion, or the service's own) and returns the exit status.

#include <algorithm>
#include <array>
#include <chrono>
#include <cstdint>
#include <cstdio>
#include <functional>
#include <optional>
#include <string>
#include <vector>

#include "ArgumentChecks.h"
#include "ArmText.h"
#include "CommonOptions.h"
#include "jorvane/arm/Arm.h"
#include "jorvane/common/Exception.h"

namespace jorvane_tool {

using MotionRunner = std::function<int(const std::function<void(const jorvane::MoveOptions&)>&)>;

void printPositions(const jorvane::ArmGeometry& geometry, const std::vector<std::int32_t>& encoders,
                    bool json);
// One set of readings a sensor controller, with the controllers' IDs.
void printSensors(const std::vector<int>& ids,
                  const std::vector<std::vector<std::int16_t>>& readings, bool json);
// x, y, z in the configuration's unit, angles in radians; shown in degrees.
void printPose(const std::array<double, 6>& pose, bool json);

// What the configuration says of each motor's calibration.
struct MotorCalibrationText {
    int slave = 0;
    int order = 0;
    std::int32_t start = 0;
};

// Calibration's lines, each with the time since it began.
class CalibrationReport {
public:
    explicit CalibrationReport(std::vector<MotorCalibrationText> motors);
    // The question a terminal is asked first; false: nothing moves.
    static bool confirmed();
    void waiting() const;
    void step(int motor, CArmControl::CalibrationStep step) const;
    // calibrated[i] false for a motor whose order is no step.
    void done(const jorvane::ArmGeometry& geometry, const std::vector<std::int32_t>& positions,
              const std::vector<bool>& calibrated) const;

private:
    void say(int motor, const std::string& what) const;

    std::vector<MotorCalibrationText> motors_;
    std::chrono::steady_clock::time_point start_;
};

// jog once its target is known (absolute) or from where the motor stands (--by).
template <class ArmT>
int jogWith(ArmT& arm, const ConfiguredArm& configured, const JogArguments& jog,
            std::optional<std::int32_t> absolute, const MotionRunner& runMotion) {
    const jorvane::ArmGeometry& geometry = configured.geometry();
    std::int32_t encoder = 0;
    if (absolute) {
        encoder = *absolute;
    } else {
        const double present = geometry.degrees(jog.motor, arm.readEncoder(jog.motor));
        const JointTarget target = jointTarget(geometry, jog.motor, present + *jog.by);
        if (!target.refusal.empty()) {
            throw ArmFailure("jog: motor " + std::to_string(jog.motor) + " stands at " +
                             degreesText(present) + " degrees, and " + target.refusal +
                             "; nothing moved");
        }
        encoder = target.encoder;
    }
    std::printf("motor %d: to %s degrees (position %d)\n", jog.motor,
                degreesText(geometry.degrees(jog.motor, encoder)).c_str(), encoder);
    std::fflush(stdout);
    int status = kExitDone;
    try {
        status = runMotion([&](jorvane::MoveOptions move) {
            move.tolerance = jog.tolerance;
            if (jog.timeout > 0) {
                move.timeLimit = std::chrono::milliseconds(jog.timeout);
            }
            arm.moveEncoder(jog.motor, encoder, move);
        });
    } catch (const MotorTimeoutException&) {
        const std::int32_t at = arm.readEncoder(jog.motor);
        throw ArmFailure("motor " + std::to_string(jog.motor) + " did not get there within " +
                         std::to_string(jog.timeout) + " ms: it stands at position " +
                         std::to_string(at) + " (is the arm calibrated? is something in the way?)");
    }
    if (status != kExitDone) {
        return status;
    }
    const std::int32_t position = arm.readEncoder(jog.motor);
    std::printf("motor %d: stands at %s degrees (position %d)\n", jog.motor,
                degreesText(geometry.degrees(jog.motor, position)).c_str(), position);
    return kExitDone;
}

// The pose of encoder positions, by the configuration's model.
std::array<double, 6> poseOf(const ConfiguredArm& configured,
                             const std::vector<std::int32_t>& encoders);

template <class ArmT>
int moveWith(ArmT& arm, const ConfiguredArm& configured, PoseRequest request,
             const MotionRunner& runMotion) {
    const std::vector<std::int32_t> present = arm.readEncoders();
    if (request.keepsOrientation) {
        const std::array<double, 6> now = poseOf(configured, present);
        std::copy(now.begin() + 3, now.end(), request.pose.begin() + 3);
    }
    const PoseTargets targets = poseTargets(configured, request, present);
    if (!targets.refusal.empty()) {
        throw ArmFailure("move: " + targets.refusal + "; nothing moved");
    }
    const int status = runMotion(
        [&](const jorvane::MoveOptions& move) { arm.moveEncoders(targets.encoders, move); });
    if (status != kExitDone) {
        return status;
    }
    printPose(arm.readPose().values(), false);
    return kExitDone;
}

template <class ArmT>
int gripperWith(ArmT& arm, const ConfiguredArm& configured, const std::string& action,
                std::int32_t tolerance, const MotionRunner& runMotion) {
    const int status = runMotion([&](jorvane::MoveOptions move) {
        move.tolerance = tolerance;
        arm.moveGripper(action == "open", move);
    });
    if (status != kExitDone) {
        return status;
    }
    std::printf("gripper %s: position %d\n", action == "open" ? "open" : "closed",
                arm.readEncoder(configured.motorCount() - 1));
    return kExitDone;
}

// calibratedAfter: each motor's flag once calibration is over, given the
// motors whose calibration said done or skipped.
template <class ArmT>
int calibrateWith(
    ArmT& arm, const ConfiguredArm& configured, const std::vector<MotorCalibrationText>& motors,
    const MotionRunner& runMotion,
    const std::function<std::vector<bool>(const std::vector<bool>&)>& calibratedAfter) {
    const CalibrationReport report(motors);
    report.waiting();
    std::vector<bool> finished(motors.size(), false);
    const int status = runMotion([&](const jorvane::MoveOptions& move) {
        jorvane::CalibrateOptions calibration;
        calibration.cancelCheck = move.cancelCheck;
        calibration.progress = [&](int i, CArmControl::CalibrationStep step) {
            report.step(i, step);
            if (step == CArmControl::CalibrationStep::kDone ||
                step == CArmControl::CalibrationStep::kSkipped) {
                finished.at(static_cast<std::size_t>(i)) = true;
            }
        };
        arm.calibrate(calibration);
    });
    if (status != kExitDone) {
        return status;
    }
    report.done(configured.geometry(), arm.readEncoders(), calibratedAfter(finished));
    return kExitDone;
}

}  // namespace jorvane_tool
