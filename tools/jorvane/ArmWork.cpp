/*
 * Prints readings and calibration progress from plain values (a geometry, ID lists, texts for each
 * motor) and turns encoder positions into a pose. The templates in ArmWork.h read their arm and
 * pass the values on: moveWith uses poseOf to fill in an orientation that was not given, and
 * calibrateWith takes the report through waiting, step at each progress call, and done once the
 * motion has ended well. Lists are matched by index, so they must share one order.
 */
#include "ArmWork.h"

#include <nlohmann/json.hpp>

#include <iostream>

#include "JsonNumbers.h"
#include "jorvane/kinematics/JointParameters.h"

namespace jorvane_tool {

namespace {

// Poses stay in radians until they are printed; the factor is applied at the output alone, where
// pi / 2 shows as 90.00.
constexpr double kDegreesPerRadian = 1.0 / ZVK::kRadiansPerDegree;

}  // namespace

// The rows are all built before the first line is printed, so a list of encoders shorter than the
// motor count throws from at() and leaves no half table behind.
void printPositions(const jorvane::ArmGeometry& geometry, const std::vector<std::int32_t>& encoders,
                    bool json) {
    nlohmann::ordered_json result{{"motors", nlohmann::json::array()}};
    for (int i = 0; i < geometry.motorCount(); ++i) {
        const std::int32_t position = encoders.at(static_cast<std::size_t>(i));
        result["motors"].push_back(
            nlohmann::ordered_json{{"index", i},
                                   {"slaveId",
                                    geometry.joints[static_cast<std::size_t>(i)].slaveId},
                                   {"position", position},
                                   {"degrees", degreesJson(geometry.degrees(i, position))}});
    }
    // With three motors the gripper's position is encoders[2], the same motor gripperWith reads as
    // motorCount() - 1; this holds while the list has exactly one entry a motor. The count test
    // keeps back() off an empty vector.
    if (geometry.gripperPresent && geometry.motorCount() > 0) {
        result["gripper"] = {{"position", encoders.back()},
                             {"open", geometry.gripperOpenEncoders},
                             {"closed", geometry.gripperCloseEncoders}};
    } else {
        result["gripper"] = nullptr;
    }
    if (json) {
        std::printf("%s\n", result.dump(2).c_str());
        return;
    }
    std::printf("motor  slave  position  degrees\n");
    for (const auto& m : result["motors"]) {
        std::printf("%-5d  %-5d  %8d  %7s\n", m["index"].get<int>(), m["slaveId"].get<int>(),
                    m["position"].get<int>(), degreesText(m["degrees"].get<double>()).c_str());
    }
    if (!result["gripper"].is_null()) {
        std::printf("gripper: position %d (open %d, closed %d)\n",
                    result["gripper"]["position"].get<int>(), geometry.gripperOpenEncoders,
                    geometry.gripperCloseEncoders);
    }
}

// ids sets the number of rows: a missing set of readings throws from at() before any output, and a
// surplus one is ignored.
void printSensors(const std::vector<int>& ids,
                  const std::vector<std::vector<std::int16_t>>& readings, bool json) {
    nlohmann::ordered_json result = nlohmann::json::array();
    for (std::size_t i = 0; i < ids.size(); ++i) {
        result.push_back(
            nlohmann::ordered_json{{"index", i}, {"id", ids[i]}, {"readings", readings.at(i)}});
    }
    if (json) {
        std::printf("%s\n", result.dump(2).c_str());
        return;
    }
    if (result.empty()) {
        std::printf("the configuration has no sensor controller\n");
    }
    for (const auto& c : result) {
        std::printf("sensor controller %d (ID %d):", c["index"].get<int>(), c["id"].get<int>());
        const auto& values = c["readings"];
        for (std::size_t r = 0; r < values.size(); ++r) {
            // r counts from 0, so the bar stands before the ninth reading; with eight or fewer
            // there is none.
            std::printf("%s %d", r == 8 ? " |" : "", values[r].get<int>());
        }
        std::printf("\n");
    }
}

void printPose(const std::array<double, 6>& pose, bool json) {
    if (json) {
        const nlohmann::ordered_json result{{"x", lengthJson(pose[0])},
                                            {"y", lengthJson(pose[1])},
                                            {"z", lengthJson(pose[2])},
                                            {"phi", degreesJson(pose[3] * kDegreesPerRadian)},
                                            {"theta", degreesJson(pose[4] * kDegreesPerRadian)},
                                            {"psi", degreesJson(pose[5] * kDegreesPerRadian)}};
        std::printf("%s\n", result.dump(2).c_str());
        return;
    }
    std::printf("x %.2f  y %.2f  z %.2f  phi %.2f  theta %.2f  psi %.2f  (angles in degrees)\n",
                pose[0], pose[1], pose[2], pose[3] * kDegreesPerRadian, pose[4] * kDegreesPerRadian,
                pose[5] * kDegreesPerRadian);
}

// requireKinematics must have passed first, since kinematics() dereferences the model. The angles
// stay in radians, as PoseRequest holds them, so moveWith can copy entries 3 to 5 straight into
// its request.
std::array<double, 6> poseOf(const ConfiguredArm& configured,
                             const std::vector<std::int32_t>& encoders) {
    std::vector<double> pose(6, 0.0);
    configured.kinematics().forwardKinematics(pose, encoders);
    return {pose[0], pose[1], pose[2], pose[3], pose[4], pose[5]};
}

// --- Calibration -------------------------------------------------------------------

CalibrationReport::CalibrationReport(std::vector<MotorCalibrationText> motors)
    : motors_(std::move(motors)), start_(std::chrono::steady_clock::now()) {}

// Being static, the question can be put before a report is built, and the wait for the answer then
// stays out of the reported times.
bool CalibrationReport::confirmed() {
    std::printf(
        "Calibration drives every enabled motor to its mechanical stop. Is the arm free to move? "
        "[y/N] ");
    std::fflush(stdout);
    std::string answer;
    std::getline(std::cin, answer);
    return answer == "y" || answer == "Y" || answer == "yes";
}

void CalibrationReport::say(int motor, const std::string& what) const {
    const double t =
        std::chrono::duration<double>(std::chrono::steady_clock::now() - start_).count();
    std::printf("[%6.1f s] motor %d (slave %d): %s\n", t, motor,
                motors_.at(static_cast<std::size_t>(motor)).slave, what.c_str());
    // Flushed after each line so that progress shows at once even when stdout is a pipe or a file,
    // which is normally buffered in blocks.
    std::fflush(stdout);
}

// Goes by motor index, not by calibration order, and includes motors that step may later report as
// skipped.
void CalibrationReport::waiting() const {
    for (std::size_t i = 0; i < motors_.size(); ++i) {
        say(static_cast<int>(i),
            "waiting for its turn (order " + std::to_string(motors_[i].order) + ")");
    }
}

void CalibrationReport::step(int motor, CArmControl::CalibrationStep step) const {
    using Step = CArmControl::CalibrationStep;
    switch (step) {
        case Step::kSearchingStop:
            say(motor, "searching the stop");
            break;
        case Step::kMovingToStart:
            say(motor, "moving to the start position " +
                           std::to_string(motors_.at(static_cast<std::size_t>(motor)).start));
            break;
        case Step::kDone:
            say(motor, "done");
            break;
        case Step::kSkipped:
            say(motor, "skipped (not enabled)");
            break;
    }
}

// calibrateWith passes positions read after the motion, so the table shows where the motors really
// stand, not their configured start. Both lists need an entry for each motor in motors_, or at()
// throws partway through the table.
void CalibrationReport::done(const jorvane::ArmGeometry& geometry,
                             const std::vector<std::int32_t>& positions,
                             const std::vector<bool>& calibrated) const {
    std::printf("calibrated:\n  motor  slave  position  degrees\n");
    for (std::size_t i = 0; i < motors_.size(); ++i) {
        const int motor = static_cast<int>(i);
        std::printf("  %-5d  %-5d  %8d  %7s%s\n", motor, motors_[i].slave, positions.at(i),
                    degreesText(geometry.degrees(motor, positions.at(i))).c_str(),
                    calibrated.at(i) ? "" : "  (never calibrated: its order is not a step)");
    }
}

}  // namespace jorvane_tool
