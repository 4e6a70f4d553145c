// jorvane plot FILE -o motion.png: a recording's joints over time and its tool path.

#include <CLI/CLI.hpp>

#include <cstdio>
#include <memory>
#include <stdexcept>
#include <string>

#include "ArgumentChecks.h"
#include "Commands.h"
#include "Connection.h"
#include "view/ArmGeometry.h"
#include "view/JointRecorder.h"
#include "view/MotionPlot.h"

namespace jorvane_tool {

namespace {

// Turns a recorded motion into a picture without opening the arm's line. Parsing fills a shared
// options object, and the command's callback then runs plot under runGuarded. That checks the size
// and both files before it loads the arm model, reads the recording and hands it to the plotter
// with the model's geometry. The picture's path is printed only after the drawing call has
// returned.
struct PlotOptions {
    std::string recording;
    std::string output;
    std::string size = "1200x900";
};

int plot(const CommonOptions& options, const PlotOptions& plotOptions) {
    jorvane::view::PlotOptions drawing;
    char rest = 0;
    // The last %c catches anything after the height. "1200x900" fills two fields, "1200x900px"
    // fills three and "1200" only one, so exactly 2 means a complete size with nothing behind it.
    if (std::sscanf(plotOptions.size.c_str(), "%dx%d%c", &drawing.width, &drawing.height, &rest) !=
        2) {
        throw UsageError("--size WIDTHxHEIGHT, e.g. 1200x900, not '" + plotOptions.size + "'");
    }
    requireReadableFile(plotOptions.recording, "the recording");
    requireWritableFile(plotOptions.output, "the picture");
    const ConfiguredArm configured(options.config);
    const jorvane::view::ArmGeometry geometry = configured.geometry();
    jorvane::view::Recording recording;
    // Only the reading is guarded: a recording that cannot be read is reported as wrong input,
    // while an error from the drawing passes on unchanged.
    try {
        recording = jorvane::view::readRecording(plotOptions.recording);
    } catch (const std::runtime_error& e) {
        throw UsageError(e.what());
    }
    jorvane::view::plotRecording(recording, geometry, plotOptions.output, drawing);
    std::printf("%s\n", plotOptions.output.c_str());
    return kExitDone;
}

}  // namespace

void addPlotCommand(CLI::App& app, CommonOptions& options) {
    // The parser writes into this object and the callback reads it after this function has
    // returned, so the callback holds a shared pointer by value to keep it alive.
    auto plotOptions = std::make_shared<PlotOptions>();
    CLI::App* command = app.add_subcommand(
        "plot",
        "Draw a recording (monitor --record, orvane-sim --record) with gnuplot: every joint's "
        "angle over "
        "time, one panel a motor, and the tool point's path from above and from the side, by the "
        "configured model's forward kinematics.");
    command->add_option("FILE", plotOptions->recording, "the recording (CSV)")->required();
    command->add_option("-o,--output", plotOptions->output, "the picture: a .png or .svg file")
        ->required();
    command->add_option("--size", plotOptions->size, "WIDTHxHEIGHT in pixels")
        ->capture_default_str();
    addConfigOption(*command, options);
    command->callback([&options, plotOptions] {
        options.exitCode =
            runGuarded(options, [&options, plotOptions] { return plot(options, *plotOptions); });
    });
}

}  // namespace jorvane_tool
