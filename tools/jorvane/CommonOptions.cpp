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
    command.add_flag(
        "--trace", options.trace,
        "print every frame sent and received, decoded and time-stamped, on standard error");
    command.add_option(
        "--capture", options.capture,
        "write the line's bytes, time-stamped, to FILE (decode with 'jorvane trace FILE')");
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
