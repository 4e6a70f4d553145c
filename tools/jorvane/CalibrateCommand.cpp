// jorvane calibrate: every motor to its stop and to its start position, with
// progress.

#include <CLI/CLI.hpp>
#include <unistd.h>

#include <cstdio>
#include <memory>
#include <string>
#include <vector>

#include "ArgumentChecks.h"
#include "ArmWork.h"
#include "Commands.h"
#include "Connection.h"
#include "NodeCommands.h"
#include "jorvane/arm/Arm.h"
#include "jorvane/robot/MotorRecords.h"

namespace jorvane_tool {

namespace {

// Adds the calibrate subcommand and runs it along one of two routes. With a node name the whole
// job goes to calibrateOnNode and no line is opened here; otherwise a Connection opens the line,
// the user may be asked, and calibrateWith does the work on the opened arm. The callback runs
// inside runGuarded, which turns exceptions into the exit status.
struct CalibrateOptions {
    bool yes = false;
};

int runCalibration(const CommonOptions& options, const CalibrateOptions& calibrateOptions) {
    if (usesNode(options)) {
        return calibrateOnNode(options, calibrateOptions.yes);
    }
    Connection line(options);
    // The configuration is built before the line opens, so a rejection thrown here still counts as
    // bad usage (status 2) and not as a failed arm.
    const ConfiguredArm configured(options.config);
    jorvane::Arm& arm = line.open(configured);
    // The question is asked only without --yes and with a terminal on standard input; with input
    // redirected, calibration starts unasked. Declining is not an error and ends with status 0.
    if (!calibrateOptions.yes && ::isatty(STDIN_FILENO) != 0 && !CalibrationReport::confirmed()) {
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
    // The callback ignores the vector it is handed and reads the flags afresh through withArm, in
    // the same index order as the motors list.
    return calibrateWith(arm, configured, motors, runMotion, [&arm](const std::vector<bool>&) {
        return arm.withArm([](CArmControl& a) {
            std::vector<bool> flags;
            for (int i = 0; i < a.motorCount(); ++i) {
                flags.push_back(a.robotBase().motor(i).calibration().calibrated);
            }
            return flags;
        });
    });
}

}  // namespace

void addCalibrateCommand(CLI::App& app, CommonOptions& options) {
    // Shared ownership keeps the parsed flag alive: the callback runs after this function has
    // returned.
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
