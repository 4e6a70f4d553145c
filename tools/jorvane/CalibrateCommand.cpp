// jorvane calibrate: every motor to its stop and to its start position, with
// progress.

#include <CLI/CLI.hpp>
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <iostream>
#include <memory>
#include <string>

#include "ArgumentChecks.h"
#include "ArmText.h"
#include "Commands.h"
#include "Connection.h"
#include "jorvane/arm/CArmControl.h"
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

void calibrate(CArmControl& arm, const Progress& progress) {
    using Step = CArmControl::CalibrationStep;
    arm.calibrateAllMotors([&](int i, Step step) {
        const CMotBase& motor = arm.robotBase().motor(i);
        switch (step) {
            case Step::kSearchingStop:
                progress.say(i, motor.slvID(), "searching the stop");
                break;
            case Step::kMovingToStart:
                progress.say(i, motor.slvID(),
                             "moving to the start position " +
                                 std::to_string(motor.calibration().encoderPositionAfter));
                break;
            case Step::kDone:
                progress.say(i, motor.slvID(), "done");
                break;
            case Step::kSkipped:
                progress.say(i, motor.slvID(), "skipped (not enabled)");
                break;
        }
    });
}

int runCalibration(const CommonOptions& options, const CalibrateOptions& calibrateOptions) {
    Connection line(options);
    const ConfiguredArm configured(options.config);
    CArmControl& arm = line.openArm(configured).arm();
    if (!calibrateOptions.yes && ::isatty(STDIN_FILENO) != 0 && !confirmed()) {
        std::printf("nothing moved\n");
        return kExitDone;
    }
    COrvBase& base = arm.robotBase();
    const Progress progress;
    for (int i = 0; i < base.motorCount(); ++i) {
        const CMotBase& motor = base.motor(i);
        progress.say(i, motor.slvID(),
                     "waiting for its turn (order " + std::to_string(motor.calibration().order) +
                         ")");
    }
    const int status = runMotion(arm, [&] { calibrate(arm, progress); });
    if (status != kExitDone) {
        return status;
    }
    const std::vector<std::int32_t> positions = arm.readAllEncoders(true);
    std::printf("calibrated:\n  motor  slave  position  degrees\n");
    for (int i = 0; i < base.motorCount(); ++i) {
        const CMotBase& motor = base.motor(i);
        std::printf("  %-5d  %-5d  %8d  %7s%s\n", i, motor.slvID(),
                    positions[static_cast<std::size_t>(i)],
                    degreesText(degreesOf(motor, positions[static_cast<std::size_t>(i)])).c_str(),
                    motor.calibration().calibrated
                        ? ""
                        : "  (never calibrated: its order is not a step)");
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
