// jorvane-plot FILE -o OUT.png|OUT.svg [--config FILE] [--size WxH]: a
// recording's joints over time and its tool path.

#include <cstdio>
#include <exception>
#include <string>

#include "view/ArmGeometry.h"
#include "view/JointRecorder.h"
#include "view/MotionPlot.h"

// Turns command-line arguments into one plot: the loop collects paths and size, then the arm
// geometry and the recording are read and handed to plotRecording. Bad usage returns 2 before any
// file is read; an exception while reading or plotting returns 1.
int main(int argc, char** argv) {
    std::string input;
    std::string output;
    std::string config = "orvane5W.cfg";
    jorvane::view::PlotOptions options;
    for (int i = 1; i < argc; ++i) {
        const std::string arg = argv[i];
        // An option given last, with no value, matches no option branch and ends up reported as an
        // unknown argument.
        const bool hasValue = i + 1 < argc;
        if ((arg == "-o" || arg == "--output") && hasValue) {
            output = argv[++i];
        } else if (arg == "--config" && hasValue) {
            config = argv[++i];
        } else if (arg == "--size" && hasValue) {
            // Both numbers must convert: "800x600" gives 2, while "800" gives 1 and is refused.
            if (std::sscanf(argv[++i], "%dx%d", &options.width, &options.height) != 2) {
                std::fprintf(stderr, "jorvane-plot: --size WIDTHxHEIGHT\n");
                return 2;
            }
        } else if (arg == "--help" || arg == "-h") {
            std::printf("usage: jorvane-plot FILE -o OUT.png|OUT.svg [--config FILE] [--size WxH]\n");
            // Only the first bare word becomes the input; a second one falls through to the error
            // below.
            return 0;
        } else if (input.empty() && arg[0] != '-') {
            input = arg;
        } else {
            std::fprintf(stderr, "jorvane-plot: unknown argument '%s'\n", arg.c_str());
            return 2;
        }
    }
    if (input.empty() || output.empty()) {
        std::fprintf(stderr, "usage: jorvane-plot FILE -o OUT.png|OUT.svg [--config FILE]\n");
        return 2;
    }
    try {
        const auto geometry = jorvane::view::readArmGeometry(config);
        jorvane::view::plotRecording(jorvane::view::readRecording(input), geometry, output, options);
        // Reached only if plotting did not throw, so stdout carries the path on success alone.
        std::printf("%s\n", output.c_str());
        return 0;
    } catch (const std::exception& e) {
        std::fprintf(stderr, "jorvane-plot: %s\n", e.what());
        return 1;
    }
}
