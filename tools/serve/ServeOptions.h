#pragma once

#include <cstddef>
#include <optional>
#include <string>
#include <vector>

namespace jorvane::serve {

// What jorvane-serve was asked to do.
struct ServeOptions {
    std::optional<int> port;  // 0..9, the library's port numbers
    std::string device;       // an explicit device path instead
    std::string configFile = "orvane5W.cfg";
    int domain = 0;
    std::string name;   // ROS 2 namespace, without the leading '/'
    double rate = 0.0;  // Hz; 0: every poll, as fast as the line allows
    bool acceptCommands = false;
    bool calibrate = false;        // calibrate once before serving
    double metresPerUnit = 0.001;  // the configuration's lengths are millimetres
    // DDS beyond the loopback interface: CYCLONEDDS_URI or Cyclone DDS's
    // defaults decide; without it only programs on this machine reach the node.
    bool network = false;
    int viewPort = -1;  // --view [PORT]: 0 any free port; -1 no view
    std::string viewAddress = "127.0.0.1";
    std::string record;  // --record FILE
    // The ROS 2 release whose graph messages the node publishes: up to Humble
    // a GID takes 24 bytes, from Iron on 16.
    std::string rosDistro = "jazzy";
    std::size_t gidSize = 16;
    bool help = false;
};

// The exit codes of jorvane-serve.
constexpr int kExitOk = 0;
constexpr int kExitFailure = 1;  // the arm or DDS failed
constexpr int kExitUsage = 2;    // bad options

// Parses the arguments after the program name.
// @throw std::invalid_argument with the message to show, for a bad option
ServeOptions parseServeOptions(const std::vector<std::string>& arguments, std::string& helpText);

// True for a ROS 2 namespace of one or more tokens joined by '/', each token
// of letters, digits and underscores, not starting with a digit.
bool isValidRosName(const std::string& name);

// A valid single-token name made from any text (the host name): every other
// character becomes '_', runs of '_' shrink to one, a leading digit gets
// "arm_" before it; nothing usable gives "arm".
std::string sanitisedRosName(const std::string& text);

// The host name, sanitised.
std::string defaultNodeName();

}  // namespace jorvane::serve
