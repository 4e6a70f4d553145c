// jorvane monitor: the arm's state, live.

#include <CLI/CLI.hpp>
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <memory>
#include <string>

#include "ArgumentChecks.h"
#include "ArmText.h"
#include "Commands.h"
#include "Connection.h"
#include "Interrupt.h"
#include "MonitorLoop.h"
#include "MonitorPoller.h"
#include "NodeCommands.h"
#include "view/ArmGeometry.h"
#include "view/ArmState.h"
#include "view/JointRecorder.h"
#include "view/ViewServer.h"

namespace jorvane_tool {

namespace {

// The browser view and the recording, fed one state a refresh. Posting to
// the view never waits for a page. Both are set up before the line opens,
// so that a path or a port that does not work sends nothing.
class MonitorOutputs {
public:
    MonitorOutputs(const MonitorOptions& options, const CArmControl& configured) {
        if (options.viewPort < 0 && options.record.empty()) {
            return;
        }
        geometry_ = jorvane::view::geometryOfArm(configured);
        if (!options.record.empty()) {
            requireWritableFile(options.record, "the recording");
            try {
                recorder_ =
                    std::make_unique<jorvane::view::JointRecorder>(options.record, geometry_);
            } catch (const std::runtime_error& e) {
                throw UsageError(e.what());
            }
        }
        if (options.viewPort >= 0) {
            jorvane::view::ViewOptions viewOptions;
            viewOptions.address = options.viewAddress;
            viewOptions.port = options.viewPort;
            view_ = std::make_unique<jorvane::view::ViewServer>(geometry_, "jorvane monitor",
                                                                viewOptions);
            try {
                view_->start();
            } catch (const std::runtime_error& e) {
                throw UsageError(e.what());
            }
            const std::string warning =
                jorvane::view::viewAddressWarning(options.viewAddress, view_->port());
            if (!warning.empty()) {
                std::fprintf(stderr, "jorvane: %s\n", warning.c_str());
            }
            std::fprintf(stderr, "jorvane: view: %s\n", view_->url().c_str());
        }
    }

    void update(CArmControl& arm, double seconds) {
        if (!recorder_ && !view_) {
            return;
        }
        jorvane::view::ArmState state = jorvane::view::stateOfArm(arm, geometry_, seconds);
        if (recorder_) {
            recorder_->record(state);
        }
        if (view_) {
            view_->post(std::move(state));
        }
    }

    // The recording ends where the arm stands.
    void finish(CArmControl& arm, double seconds) {
        if (recorder_) {
            recorder_->write(jorvane::view::stateOfArm(arm, geometry_, seconds));
        }
    }

    std::string title() const {
        std::string text;
        if (view_) {
            text += "   view " + view_->url();
        }
        if (recorder_) {
            text += "   recording " + recorder_->path();
        }
        return text;
    }

private:
    jorvane::view::ArmGeometry geometry_;
    std::unique_ptr<jorvane::view::JointRecorder> recorder_;
    std::unique_ptr<jorvane::view::ViewServer> view_;
};

int monitor(const CommonOptions& options, const MonitorOptions& monitorOptions) {
    if (usesNode(options)) {
        return monitorOnNode(options, monitorOptions);
    }
    Connection line(options);
    const ConfiguredArm configured(options.config);
    MonitorOutputs outputs(monitorOptions, configured.arm());
    jorvane::ArmConnection& c = line.openArm(configured);
    MonitorPoller poller(c.arm(), c.protocol());
    const std::string title = "jorvane monitor  " + devicePathOf(options) + "  " +
                              c.arm().robotBase().general().modelName;
    const std::string outputsLine = outputs.title();

    MonitorSteps steps;
    steps.refresh = [&poller] { poller.refresh(); };
    steps.update = [&](double seconds) { outputs.update(c.arm(), seconds); };
    steps.finish = [&](double seconds) { outputs.finish(c.arm(), seconds); };
    return runMonitor(poller, monitorOptions, title, outputsLine, steps);
}

}  // namespace

void addMonitorCommand(CLI::App& app, CommonOptions& options) {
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
        if (command->count("--view-address") > 0 && monitorOptions->viewPort < 0) {
            monitorOptions->viewPort = 0;  // an address asks for the view
        }
        options.exitCode = runGuarded(options, [&options, monitorOptions] {
            return monitor(options, *monitorOptions);
        });
    });
}

}  // namespace jorvane_tool
