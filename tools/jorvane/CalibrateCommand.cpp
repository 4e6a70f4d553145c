// jorvane calibrate: every motor to its stop and to its start position, with
// progress.

#include <CLI/CLI.hpp>
#include <unistd.h>

#include <cstdio>
#include <memory>
#include <string>

#include "ArgumentChecks.h"
#include "ArmReports.h"
#include "Commands.h"
#include "Connection.h"
#include "NodeCommands.h"
#include "jorvane/arm/CArmControl.h"
#include "jorvane/robot/MotorRecords.h"

namespace jorvane_tool {

namespace {

struct CalibrateOptions {
    bool yes = false;
};

int runCalibration(const CommonOptions& options, const CalibrateOptions& calibrateOptions) {
    if (usesNode(options)) {
        return calibrateOnNode(options, calibrateOptions.yes);
    }
    Connection line(options);
    const ConfiguredArm configured(options.config);
    CArmControl& arm = line.openArm(configured).arm();
    if (!calibrateOptions.yes && ::isatty(STDIN_FILENO) != 0 && !CalibrationReport::confirmed()) {
        std::printf("nothing moved\n");
        return kExitDone;
    }
    COrvBase& base = arm.robotBase();
    const CalibrationReport report(base);
    report.waiting();
    const int status = runMotion(arm, [&] {
        arm.calibrateAllMotors(
            [&](int i, CArmControl::CalibrationStep step) { report.step(i, step); });
    });
    if (status != kExitDone) {
        return status;
    }
    std::vector<bool> calibrated;
    for (int i = 0; i < base.motorCount(); ++i) {
        calibrated.push_back(base.motor(i).calibration().calibrated);
    }
    report.done(arm.readAllEncoders(true), calibrated);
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
