#pragma once

#include <string>

#include "view/ArmGeometry.h"
#include "view/JointRecorder.h"

namespace jorvane::view {

struct PlotOptions {
    int width = 1200;  // pixels (or SVG units)
    int height = 900;
    std::string title;  // empty: the model name
};

// Draws a recording with gnuplot: every joint's angle over time (one panel
// a motor, left) and the tool point's path from above and from the side
// (right), by the library's forward kinematics of the configured model.
// The output's extension picks PNG or SVG.
// @throw std::invalid_argument for another extension, a size below 200 x 200
//        or a recording of another arm; std::runtime_error when gnuplot is
//        missing or fails
void plotRecording(const Recording& recording, const ArmGeometry& geometry,
                   const std::string& output, const PlotOptions& options = {});

}  // namespace jorvane::view
