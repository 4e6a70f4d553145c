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
