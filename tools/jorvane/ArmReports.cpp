/*
 * Prints positions, sensor values, a pose and the progress of a calibration from an arm's
 * description and readings the caller has already taken. Positions and sensors are first gathered
 * into one JSON value, which is either dumped or read back to fill the text form, so both rest on
 * the same numbers. The calibration report keeps a reference to the base, which must outlive it,
 * and a start time its progress lines count from.
 */
#include "ArmReports.h"

#include <nlohmann/json.hpp>

#include <cstdio>
#include <iostream>

#include "ArmText.h"
#include "JsonNumbers.h"
#include "jorvane/kinematics/JointParameters.h"
#include "jorvane/robot/MotorRecords.h"

namespace jorvane_tool {

// encoders needs an entry for each motor, in index order: a shorter list makes at() throw
// std::out_of_range while the result is being built, before anything is printed.
void printPositions(const CArmControl& arm, const std::vector<std::int32_t>& encoders, bool json) {
    nlohmann::ordered_json result{{"motors", nlohmann::json::array()}};
    for (int i = 0; i < arm.motorCount(); ++i) {
        const CMotBase& motor = arm.robotBase().motor(i);
        const std::int32_t position = encoders.at(static_cast<std::size_t>(i));
        result["motors"].push_back(
            nlohmann::ordered_json{{"index", i},
                                   {"slaveId", motor.slvID()},
                                   {"position", position},
                                   {"degrees", degreesJson(degreesOf(motor, position))}});
    }
    // The gripper's position is the last entry of encoders, so the list must not run past the last
    // motor. The motor count is tested too because back() on an empty vector is undefined.
    if (arm.gripperIsPresent() && arm.motorCount() > 0) {
        result["gripper"] = {{"position", encoders.back()},
                             {"open", arm.gripperOpenEncoders()},
                             {"closed", arm.gripperCloseEncoders()}};
    } else {
        // The key stays in the JSON as null, so a reader finds "gripper" either way, and the text
        // form tests for that null.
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
                    result["gripper"]["position"].get<int>(), arm.gripperOpenEncoders(),
                    arm.gripperCloseEncoders());
    }
}

void printSensors(const COrvBase& base, const std::vector<std::vector<std::int16_t>>& readings,
                  bool json) {
    // Starting from an array, not the default null, makes a base without controllers print []
    // instead of null.
    nlohmann::ordered_json result = nlohmann::json::array();
    for (int i = 0; i < base.sensorControllerCount(); ++i) {
        result.push_back(
            nlohmann::ordered_json{{"index", i},
                                   {"id", base.sensorController(i).ctrlID()},
                                   {"readings", readings.at(static_cast<std::size_t>(i))}});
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
            // A bar parts the first eight readings from the rest: the readings 1 to 10 print as "1
            // 2 3 4 5 6 7 8 | 9 10".
            std::printf("%s %d", r == 8 ? " |" : "", values[r].get<int>());
        }
        std::printf("\n");
    }
}

void printPose(const std::array<double, 6>& pose, bool json) {
    constexpr double kDegreesPerRadian = 1.0 / ZVK::kRadiansPerDegree;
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

// --- Calibration ----------------------------------------------------------------------

CalibrationReport::CalibrationReport(const COrvBase& base)
    : base_(base), start_(std::chrono::steady_clock::now()) {}

// The whole line must be "y", "Y" or "yes"; "Yes", an empty line and end of input, which leaves
// answer empty, all count as no.
bool CalibrationReport::confirmed() {
    std::printf(
        "Calibration drives every enabled motor to its mechanical stop. Is the arm free to move? "
        "[y/N] ");
    // The prompt has no newline, so without a flush it could stay in the buffer while the program
    // waits for the answer.
    std::fflush(stdout);
    std::string answer;
    std::getline(std::cin, answer);
    return answer == "y" || answer == "Y" || answer == "yes";
}

void CalibrationReport::say(int motor, const std::string& what) const {
    // steady_clock does not follow changes of the system time, so the times never run backwards;
    // 12.34 seconds print as 12.3.
    const double t =
        std::chrono::duration<double>(std::chrono::steady_clock::now() - start_).count();
    std::printf("[%6.1f s] motor %d (slave %d): %s\n", t, motor, base_.motor(motor).slvID(),
                what.c_str());
    std::fflush(stdout);
}

void CalibrationReport::waiting() const {
    for (int i = 0; i < base_.motorCount(); ++i) {
        say(i, "waiting for its turn (order " + std::to_string(base_.motor(i).calibration().order) +
                   ")");
    }
}

void CalibrationReport::step(int motor, CArmControl::CalibrationStep step) const {
    using Step = CArmControl::CalibrationStep;
    // There is no default case, so a compiler that checks enum switches can warn about a step
    // added later; a value not listed prints nothing.
    switch (step) {
        case Step::kSearchingStop:
            say(motor, "searching the stop");
            break;
        case Step::kMovingToStart:
            say(motor, "moving to the start position " +
                           std::to_string(base_.motor(motor).calibration().encoderPositionAfter));
            break;
        case Step::kDone:
            say(motor, "done");
            break;
        case Step::kSkipped:
            say(motor, "skipped (not enabled)");
            break;
    }
}

// Both lists are read by motor index; at() throws on a short one, but by then the heading and the
// earlier rows are out.
void CalibrationReport::done(const std::vector<std::int32_t>& positions,
                             const std::vector<bool>& calibrated) const {
    std::printf("calibrated:\n  motor  slave  position  degrees\n");
    for (int i = 0; i < base_.motorCount(); ++i) {
        const CMotBase& motor = base_.motor(i);
        const std::int32_t position = positions.at(static_cast<std::size_t>(i));
        std::printf("  %-5d  %-5d  %8d  %7s%s\n", i, motor.slvID(), position,
                    degreesText(degreesOf(motor, position)).c_str(),
                    calibrated.at(static_cast<std::size_t>(i))
                        ? ""
                        : "  (never calibrated: its order is not a step)");
    }
}

}  // namespace jorvane_tool
