/*
 * Turns the arguments of jorvane-serve into a checked ServeOptions. CLI11 fills the fields and
 * checks single values; the code after it settles what depends on several options: the serial
 * line, the view, the GID size and the name. A name left out is made from the host name by
 * sanitisedRosName, while one given has to pass isValidRosName. Bad options leave as
 * std::invalid_argument, so callers need not know CLI11's exceptions.
 */
#include "ServeOptions.h"

#include <unistd.h>

#include <CLI/CLI.hpp>
#include <algorithm>
#include <cctype>
#include <climits>
#include <sstream>
#include <stdexcept>

namespace jorvane::serve {

namespace {

// Domain IDs above 232 give RTPS port numbers beyond 65535.
constexpr int kMaxDomain = 232;

// The casts are needed because the <cctype> functions are undefined for the negative values a
// plain char can hold. Refusing an empty token is what rules out "/a" and "a//b".
bool isValidToken(const std::string& token) {
    if (token.empty() || std::isdigit(static_cast<unsigned char>(token[0]))) {
        return false;
    }
    return std::all_of(token.begin(), token.end(), [](char c) {
        return std::isalnum(static_cast<unsigned char>(c)) || c == '_';
    });
}

}  // namespace

bool isValidRosName(const std::string& name) {
    if (name.empty()) {
        return false;
    }
    std::istringstream in(name);
    std::string token;
    std::size_t joined = 0;
    while (std::getline(in, token, '/')) {
        if (!isValidToken(token)) {
            return false;
        }
        // Counts a token with one separator, so a good name ends one above its length: "arm/left"
        // gives 4 + 5 = 9 for 8 characters. "arm/" gives 4 where 5 is needed.
        joined += token.size() + 1;
    }
    // A trailing '/' leaves no empty token behind for getline.
    return joined == name.size() + 1;
}

// "lab-PC.01" becomes "lab_PC_01" and "--3d--" becomes "arm_3d". An underscore in the text is
// treated as a separator too, so "a__b" comes out as "a_b".
std::string sanitisedRosName(const std::string& text) {
    std::string name;
    for (char c : text) {
        const bool keep = std::isalnum(static_cast<unsigned char>(c)) != 0;
        if (keep) {
            name += c;
        } else if (!name.empty() && name.back() != '_') {
            name += '_';
        }
    }
    while (!name.empty() && name.back() == '_') {
        name.pop_back();
    }
    if (name.empty()) {
        return "arm";
    }
    if (std::isdigit(static_cast<unsigned char>(name[0]))) {
        name = "arm_" + name;
    }
    return name;
}

std::string defaultNodeName() {
    char host[HOST_NAME_MAX + 1] = {};
    // The last byte stays zero, so the name is terminated even if it was cut short.
    if (::gethostname(host, sizeof host - 1) != 0) {
        return "arm";
    }
    return sanitisedRosName(host);
}

ServeOptions parseServeOptions(const std::vector<std::string>& arguments, std::string& helpText) {
    ServeOptions options;
    CLI::App app{"jorvane-serve: an Orvane arm as a DDS node with ROS 2's topic names and types",
                 "jorvane-serve"};
    // -1 means that no port was given, since 0 is a valid one.
    int port = -1;
    app.add_option("--port", port,
                   "the library's port number 0..9 ($JORVANE_COM<n>, else /dev/ttyS<n>)")
        ->check(CLI::Range(0, 9));
    app.add_option("--device", options.device, "the arm's serial device, instead of --port");
    app.add_option("--config", options.configFile, "the arm's configuration file")
        ->capture_default_str();
    app.add_option("--domain", options.domain, "DDS domain ID")
        ->check(CLI::Range(0, kMaxDomain))
        ->capture_default_str();
    app.add_option("--name", options.name,
                   "ROS 2 namespace of the arm's topics (default: the host name)");
    app.add_option("--rate", options.rate,
                   "joint states per second (default 0: every poll, as fast as the line allows)")
        ->check(CLI::Range(0.0, 1000.0));
    app.add_flag("--accept-commands", options.acceptCommands,
                 "subscribe to targets, gripper, calibrate and stop (default: read-only)");
    app.add_flag("--calibrate", options.calibrate, "calibrate the arm before serving");
    app.add_flag("--network", options.network,
                 "take part in DDS beyond this machine (CYCLONEDDS_URI or Cyclone DDS's defaults "
                 "choose the interfaces); by default only the loopback interface");
    app.add_option("--view", options.viewPort,
                   "show the arm live in a browser, on 127.0.0.1:PORT (none or 0: any free port)")
        ->expected(0, 1)
        ->default_str("0")
        ->check(CLI::Range(0, 65535));
    app.add_option("--view-address", options.viewAddress,
                   "serve the view on this address instead; the page has no login");
    app.add_option("--record", options.record,
                   "write every joint state with its time to FILE (CSV; jorvane plot draws it)");
    app.add_option("--ros-distro", options.rosDistro,
                   "the ROS 2 release of the programs that list the node: humble and older "
                   "lay out the graph's GIDs in 24 bytes, iron and newer in 16")
        ->check(CLI::IsMember({"foxy", "galactic", "humble", "iron", "jazzy", "kilted", "rolling"}))
        ->capture_default_str();
    app.add_option("--metres-per-unit", options.metresPerUnit,
                   "metres per length unit of the configuration")
        ->check(CLI::PositiveNumber)
        ->capture_default_str();
    app.footer(
        "Exit codes: 0 stopped by SIGINT/SIGTERM, 1 the arm or DDS failed, 2 bad options.\n"
        "DDS has no login: with --network anyone on the network can send commands to a node\n"
        "started with --accept-commands; DDS Security (authentication, access control) adds\n"
        "one. Without --network only programs on this machine reach the node.");
    // Made before parsing, so that the caller has the text even when parsing throws.
    helpText = app.help();

    // CLI11 takes this vector back to front and consumes it, hence the copy.
    std::vector<std::string> reversed(arguments.rbegin(), arguments.rend());
    try {
        app.parse(reversed);
    } catch (const CLI::CallForHelp&) {
        // CallForHelp derives from ParseError, so it has to be caught first. Returning here skips
        // the checks below, and --help works without a serial line.
        options.help = true;
        return options;
    } catch (const CLI::ParseError& e) {
        throw std::invalid_argument(e.what());
    }
    if (port >= 0) {
        options.port = port;
    }
    // --view 8080 keeps its port; --view-address alone turns -1 into 0.
    if (app.count("--view-address") > 0 && options.viewPort < 0) {
        options.viewPort = 0;  // an address asks for the view
    }
    const bool humbleOrOlder = options.rosDistro == "foxy" || options.rosDistro == "galactic" ||
                               options.rosDistro == "humble";
    // These are the two sizes RosNode takes, kHumbleGidSize and kGidSize. A release not named
    // above counts as newer, so a further old one must be added there.
    options.gidSize = humbleOrOlder ? 24 : 16;
    // Asks whether a port was given, not for its value, so --port 0 counts. The two checks
    // together leave exactly one source for the line.
    if (options.port && !options.device.empty()) {
        throw std::invalid_argument("--port and --device exclude each other");
    }
    if (!options.port && options.device.empty()) {
        throw std::invalid_argument("the arm's line is missing: --port N or --device PATH");
    }
    // One slash goes: "/arm1" becomes "arm1", "//arm1" is refused below, and "/" alone falls back
    // to the host name.
    if (!options.name.empty() && options.name[0] == '/') {
        options.name.erase(0, 1);  // ROS 2 writes namespaces from the root
    }
    if (options.name.empty()) {
        options.name = defaultNodeName();
    } else if (!isValidRosName(options.name)) {
        throw std::invalid_argument(
            "--name '" + options.name +
            "' is not a ROS 2 namespace: tokens of letters, digits and '_' joined by '/', "
            "none starting with a digit");
    }
    return options;
}

}  // namespace jorvane::serve
