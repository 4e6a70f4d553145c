#pragma once

#include <string>
#include <vector>

#include "sim/VirtualArm.h"

namespace orvsim {

struct SimOptions {
    Setup setup;
    bool trace = false;
    bool control = true;  // read commands from standard input
    bool help = false;
    bool version = false;
    std::vector<FaultRule> faults;  // in force from the start
    std::string config;             // --config: also the view's and recording's geometry

    // The live view, the recording and the replay of one.
    bool view = false;
    int viewPort = 0;  // 0: any free port
    std::string viewAddress = "127.0.0.1";
    std::string recordFile;
    std::string replayFile;  // plays it in the view instead of serving an arm
    double replaySpeed = 1.0;
};

// orvane-sim's command line. @throw std::invalid_argument with a message
// naming the flag at fault.
SimOptions parseOptions(const std::vector<std::string>& args);
std::string usage();

// Parses one fault flag value: kind[:code[:count[:probability]]], code as a
// number or a letter.
FaultRule parseFault(const std::string& text);

// One line of the control channel; returns the reply ("ok", "error: ...",
// or the status lines). Sets quit for "quit".
std::string runControlCommand(VirtualArm& arm, const std::string& line, bool& quit);

}  // namespace orvsim
