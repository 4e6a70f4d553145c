/*
 * Binds command-line options to the fields of one CommonOptions. CLI11 keeps references to those
 * fields and writes to them while parsing, so the object must outlive the CLI::App. Subcommands
 * pick the groups they need, and addLineOptions brings in the node options itself.
 */
#include "CommonOptions.h"

#include <CLI/CLI.hpp>

#include "ArgumentChecks.h"

namespace jorvane_tool {

void addLineOptions(CLI::App& command, CommonOptions& options) {
    CLI::Option* port =
        command
            .add_option("--port", options.port,
                        "serial port 0-9: the device named by $JORVANE_COM<N>, else /dev/ttyS<N>")
            ->check(wholeNumber(0, 9));
    CLI::Option* device = command.add_option("--device", options.device,
                                             "the arm's serial device, e.g. /dev/ttyUSB0");
    port->excludes(device);
    // The node options must be added before the two exclusions below, because excludes looks up
    // "--node" by name among the options the command already has and throws when it is not there.
    addNodeOptions(command, options);
    port->excludes("--node");
    device->excludes("--node");
    command.add_flag(
        "--trace", options.trace,
        "print every frame sent and received, decoded and time-stamped, on standard error");
    command.add_option(
        "--capture", options.capture,
        "write the line's bytes, time-stamped, to FILE (decode with 'jorvane trace FILE')");
}

void addNodeOptions(CLI::App& command, CommonOptions& options) {
    command.add_option("--node", options.node,
                       "go through jorvane-serve --name NAME, which holds the arm's line, instead "
                       "of a port: several programs use one arm so");
    command
        .add_option("--domain", options.domain, "the service's DDS domain (with --node; default 0)")
        ->check(wholeNumber(0, 232));
    command.add_flag("--network", options.network,
                     "with --node: a service on another machine (DDS beyond the loopback "
                     "interface, as jorvane-serve --network)");
}

void addConfigOption(CLI::App& command, CommonOptions& options) {
    command.add_option("--config", options.config, "the arm's configuration file")
        ->capture_default_str()
        ->each([&options](const std::string&) { options.configGiven = true; });
}

void addJsonFlag(CLI::App& command, CommonOptions& options) {
    command.add_flag("--json", options.json, "print the result as JSON on standard output");
}

}  // namespace jorvane_tool
