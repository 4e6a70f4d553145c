// jorvane calibrate: every motor to its stop and to its start position, with
// progress.

#include <CLI/CLI.hpp>
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <iostream>
#include <memory>
#include <string>
#include <vector>

#include "ArgumentChecks.h"
#include "ArmText.h"
#include "Commands.h"
#include "Connection.h"
#include "jorvane/arm/Arm.h"
#include "jorvane/robot/MotorRecords.h"

namespace jorvane_tool {

namespace {

struct CalibrateOptions {
    bool yes = false;
};

class Progress {
public:
    Progress() : start_(std::chrono::steady_clock::now()) {}
    void say(int motor, int slave, const std::string& what) const {
        const double t =
            std::chrono::duration<double>(std::chrono::steady_clock::now() - start_).count();
        std::printf("[%6.1f s] motor %d (slave %d): %s\n", t, motor, slave, what.c_str());
        std::fflush(stdout);
    }

private:
    std::chrono::steady_clock::time_point start_;
};

bool confirmed() {
    std::printf(
        "Calibration drives every enabled motor to its mechanical stop. Is the arm free to move? "
        "[y/N] ");
    std::fflush(stdout);
    std::string answer;
    std::getline(std::cin, answer);
    return answer == "y" || answer == "Y" || answer == "yes";
}

// What the configuration says of each motor's calibration.
struct MotorCalibrationText {
    int slave = 0;
    int order = 0;
    std::int32_t start = 0;
};

void sayStep(const Progress& progress, int i, const MotorCalibrationText& motor,
             CArmControl::CalibrationStep step) {
    using Step = CArmControl::CalibrationStep;
    switch (step) {
        case Step::kSearchingStop:
            progress.say(i, motor.slave, "searching the stop");
            break;
        case Step::kMovingToStart:
            progress.say(i, motor.slave,
                         "moving to the start position " + std::to_string(motor.start));
            break;
        case Step::kDone:
            progress.say(i, motor.slave, "done");
            break;
        case Step::kSkipped:
            progress.say(i, motor.slave, "skipped (not enabled)");
            break;
    }
}

int runCalibration(const CommonOptions& options, const CalibrateOptions& calibrateOptions) {
    Connection line(options);
    const ConfiguredArm configured(options.config);
    jorvane::Arm& arm = line.open(configured);
    if (!calibrateOptions.yes && ::isatty(STDIN_FILENO) != 0 && !confirmed()) {
        std::printf("nothing moved\n");
        return kExitDone;
    }
    const std::vector<MotorCalibrationText> motors = arm.withArm([](CArmControl& a) {
        std::vector<MotorCalibrationText> list;
        for (int i = 0; i < a.motorCount(); ++i) {
            const CMotBase& motor = a.robotBase().motor(i);
            list.push_back({motor.slvID(), motor.calibration().order,
                            motor.calibration().encoderPositionAfter});
        }
        return list;
    });
    const Progress progress;
    for (std::size_t i = 0; i < motors.size(); ++i) {
        progress.say(static_cast<int>(i), motors[i].slave,
                     "waiting for its turn (order " + std::to_string(motors[i].order) + ")");
    }
    const int status = runMotion([&](const jorvane::MoveOptions& move) {
        jorvane::CalibrateOptions calibration;
        calibration.cancelCheck = move.cancelCheck;
        calibration.progress = [&](int i, CArmControl::CalibrationStep step) {
            sayStep(progress, i, motors[static_cast<std::size_t>(i)], step);
        };
        arm.calibrate(calibration);
    });
    if (status != kExitDone) {
        return status;
    }
    const std::vector<std::int32_t> positions = arm.readEncoders();
    const std::vector<bool> calibrated = arm.withArm([](CArmControl& a) {
        std::vector<bool> flags;
        for (int i = 0; i < a.motorCount(); ++i) {
            flags.push_back(a.robotBase().motor(i).calibration().calibrated);
        }
        return flags;
    });
    const jorvane::ArmGeometry& geometry = configured.geometry();
    std::printf("calibrated:\n  motor  slave  position  degrees\n");
    for (std::size_t i = 0; i < motors.size(); ++i) {
        const int motor = static_cast<int>(i);
        std::printf("  %-5d  %-5d  %8d  %7s%s\n", motor, motors[i].slave, positions[i],
                    degreesText(geometry.degrees(motor, positions[i])).c_str(),
                    calibrated[i] ? "" : "  (never calibrated: its order is not a step)");
    }
    return kExitDone;
}

}  // namespace

void addCalibrateCommand(CLI::App& app, CommonOptions& options) {
    auto calibrateOptions = std::make_shared<CalibrateOptions>();
    CLI::App* command = app.add_subcommand(
        "calibrate",
        "Calibrate the arm: each motor in its configured order to its mechanical stop, then to its "
        "start position, with progress and elapsed time. Asks first on a terminal.");
    addLineOptions(*command, options);
    addConfigOption(*command, options);
    command->add_flag("--yes,-y", calibrateOptions->yes, "do not ask for confirmation");
    command->callback([&options, calibrateOptions] {
        options.exitCode = runGuarded(options, [&options, calibrateOptions] {
            return runCalibration(options, *calibrateOptions);
        });
    });
}

}  // namespace jorvane_tool
