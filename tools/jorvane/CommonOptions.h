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
    // --node NAME: through jorvane-serve, which holds the line, instead.
    std::string node;
    int domain = 0;        // --domain N, the service's DDS domain
    bool network = false;  // --network: DDS beyond the loopback interface
    int exitCode = kExitDone;
};

inline bool usesNode(const CommonOptions& options) { return !options.node.empty(); }

// --port, --device, --trace and --capture on a subcommand that uses the
// line, and the node options.
void addLineOptions(CLI::App& command, CommonOptions& options);
// --node, --domain and --network, on the tool itself (jorvane --node arm1
// jog ...) and on each subcommand that uses the line.
void addNodeOptions(CLI::App& command, CommonOptions& options);
// --config FILE (default ./orvane5W.cfg).
void addConfigOption(CLI::App& command, CommonOptions& options);
// --json for subcommands whose output is data.
void addJsonFlag(CLI::App& command, CommonOptions& options);

}  // namespace jorvane_tool
