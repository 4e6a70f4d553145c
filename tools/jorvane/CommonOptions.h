#pragma once

#include <string>

namespace CLI {
class App;
}

namespace jorvane_tool {

// Exit status of every subcommand.
constexpr int kExitDone = 0;
constexpr int kExitArmFailed = 1;
constexpr int kExitBadUsage = 2;
constexpr int kExitInterrupted = 130;  // 128 + SIGINT, as shells report it

// What every subcommand may be given; one instance, shared by all of them.
struct CommonOptions {
    int port = -1;       // --port N
    std::string device;  // --device PATH
    std::string config = "./orvane5W.cfg";
    bool configGiven = false;
    bool json = false;
    bool trace = false;   // decoded frames on standard error
    std::string capture;  // the line's bytes, time-stamped, into this file
    int exitCode = kExitDone;
};

// --port, --device, --trace and --capture on a subcommand that uses the line.
void addLineOptions(CLI::App& command, CommonOptions& options);
// --config FILE (default ./orvane5W.cfg).
void addConfigOption(CLI::App& command, CommonOptions& options);
// --json for subcommands whose output is data.
void addJsonFlag(CLI::App& command, CommonOptions& options);

}  // namespace jorvane_tool
