// jorvane monitor: the arm's state, live.

#include <CLI/CLI.hpp>
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <memory>
#include <string>
#include <vector>

#include "ArgumentChecks.h"
#include "Commands.h"
#include "Connection.h"
#include "MonitorLoop.h"
#include "MonitorPoller.h"
#include "NodeCommands.h"
#include "jorvane/arm/Arm.h"

namespace jorvane_tool {

namespace {

// With a node named in the options, monitorOnNode does the whole job and no Connection is made.
// Otherwise the order counts: the Connection constructor opens nothing, the configuration and the
// outputs can still fail, and only open() puts bytes on the line.
int monitor(const CommonOptions& options, const MonitorOptions& monitorOptions) {
    if (usesNode(options)) {
        return monitorOnNode(options, monitorOptions);
    }
    Connection line(options);
    const ConfiguredArm configured(options.config);
    const jorvane::ArmGeometry& geometry = configured.geometry();
    const std::unique_ptr<jorvane::view::StateOutputs> outputs =
        monitorOutputs(monitorOptions, geometry);
    jorvane::Arm& arm = line.open(configured);
    const std::vector<int> sensorIds = sensorControllerIds(arm);
    const std::string title =
        "jorvane monitor  " + devicePathOf(options) + "  " + geometry.modelName;
    // The rate becomes the gap between refreshes in whole microseconds: 4 a second gives 250000. A
    // rate of 0 must not reach the division, so it takes the zero period, which polls back to
    // back.
    const auto period = monitorOptions.rate > 0.0
                            ? std::chrono::duration_cast<std::chrono::microseconds>(
                                  std::chrono::duration<double>(1.0 / monitorOptions.rate))
                            : std::chrono::microseconds::zero();
    // Declared after line, so it is destroyed first: its destructor stops the polling while the
    // arm it points to still exists.
    MonitorPoller poller(arm, period);
    return runMonitor(poller, *outputs, monitorOptions, title, geometry, sensorIds);
}

}  // namespace

void addMonitorCommand(CLI::App& app, CommonOptions& options) {
    // Shared because the parser fills these fields after this function has returned; the
    // callback's copy of the pointer keeps them alive until then.
    auto monitorOptions = std::make_shared<MonitorOptions>();
    CLI::App* command = app.add_subcommand("monitor",
                                           "A live table of every motor (position in counts and "
                                           "degrees, velocity, status, moving) and "
                                           "the sensors, refreshed as fast as the line allows; q "
                                           "or Ctrl-C leaves. On a pipe: one line "
                                           "per refresh.");
    addLineOptions(*command, options);
    addConfigOption(*command, options);
    command
        ->add_option("--rate", monitorOptions->rate,
                     "refreshes a second at most (default, or 0: as fast as the line allows)")
        ->check(finiteNumber(0.0));
    command
        ->add_option("--count", monitorOptions->count,
                     "stop after N refreshes (default, or 0: until q or Ctrl-C)")
        ->check(wholeNumber(0));
    // Three cases share one number: without --view the port stays -1, a bare --view takes the
    // default string and gives 0, and --view 8080 gives 8080.
    command
        ->add_option(
            "--view", monitorOptions->viewPort,
            "also show the arm live in a browser, on 127.0.0.1:PORT (none or 0: any free port); "
            "the address is printed on standard error")
        ->expected(0, 1)
        ->default_str("0")
        ->check(wholeNumber(0, 65535));
    command->add_option(
        "--view-address", monitorOptions->viewAddress,
        "serve the view on this address instead (with --view); the page has no login, so only "
        "a trusted network should reach it");
    command->add_option("--record", monitorOptions->record,
                        "write every joint state with its time to FILE (CSV, flushed line by line; "
                        "draw it with jorvane plot)");
    command->callback([&options, monitorOptions, command] {
        // Only a port still at -1 is replaced, so --view 8080 together with --view-address keeps
        // 8080.
        if (command->count("--view-address") > 0 && monitorOptions->viewPort < 0) {
            monitorOptions->viewPort = 0;  // an address asks for the view
        }
        // The callback returns nothing, so the exit status travels back through options.exitCode.
        options.exitCode = runGuarded(options, [&options, monitorOptions] {
            return monitor(options, *monitorOptions);
        });
    });
}

}  // namespace jorvane_tool
