// jorvane monitor: the arm's state, live.

#include <CLI/CLI.hpp>
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <memory>
#include <string>
#include <thread>

#include "ArgumentChecks.h"
#include "ArmText.h"
#include "Commands.h"
#include "Connection.h"
#include "Interrupt.h"
#include "MonitorPoller.h"
#include "TerminalGuard.h"
#include "view/ArmGeometry.h"
#include "view/ArmState.h"
#include "view/JointRecorder.h"
#include "view/ViewServer.h"

namespace jorvane_tool {

namespace {

struct MonitorOptions {
    double rate = 0.0;  // refreshes a second at most; 0: as fast as the line goes
    long count = 0;     // stop after this many refreshes; 0: until q or Ctrl-C
    int viewPort = -1;  // --view [PORT]: 0 any free port; -1 no view
    std::string viewAddress = "127.0.0.1";
    std::string record;  // --record FILE
};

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

std::string tableOf(const MonitorPoller& poller, const std::string& title) {
    char row[256];
    std::string text;
    std::snprintf(row, sizeof row,
                  "%s   refresh %.1f/s (%d exchanges, %d bytes; line limit %.1f/s)   q: quit",
                  title.c_str(), poller.rate(), poller.exchangesPerRefresh(),
                  poller.bytesPerRefresh(), poller.lineLimit());
    text += std::string(row) + "\x1b[K\n\x1b[K\n";
    text += "motor  slave  position  degrees  velocity/s  status      moving\x1b[K\n";
    for (std::size_t i = 0; i < poller.motors().size(); ++i) {
        const MonitorPoller::Motor& m = poller.motors()[i];
        const std::string status = std::to_string(m.status) + " " + statusText(m.status);
        std::snprintf(row, sizeof row, "%-5zu  %-5d  %8d  %7s  %10.0f  %-10s  %s", i, m.slaveId,
                      m.position, degreesText(m.degrees).c_str(), m.velocity, status.c_str(),
                      m.moving ? "yes" : "no");
        text += std::string(row) + "\x1b[K\n";
    }
    text += "\x1b[K\n";
    for (std::size_t i = 0; i < poller.sensors().size(); ++i) {
        const MonitorPoller::Sensor& s = poller.sensors()[i];
        std::string readings;
        for (std::size_t r = 0; r < s.readings.size(); ++r) {
            readings += (r == 0 ? "" : r == 8 ? " | " : " ") + std::to_string(s.readings[r]);
        }
        std::snprintf(row, sizeof row, "sensor controller %zu (ID %d): ", i, s.id);
        text += std::string(row) + (s.answered ? readings : "refused") + "\x1b[K\n";
    }
    return text;
}

// One line per refresh for a pipe or a file.
std::string lineOf(const MonitorPoller& poller, double seconds) {
    char part[128];
    std::snprintf(part, sizeof part, "t=%.3f rate=%.1f/s", seconds, poller.rate());
    std::string line = part;
    for (std::size_t i = 0; i < poller.motors().size(); ++i) {
        const MonitorPoller::Motor& m = poller.motors()[i];
        std::snprintf(part, sizeof part, " m%zu=%d:%s:%d%s", i, m.position,
                      degreesText(m.degrees).c_str(), m.status, m.moving ? ":moving" : "");
        line += part;
    }
    for (std::size_t i = 0; i < poller.sensors().size(); ++i) {
        line += " s" + std::to_string(i) + "=";
        const MonitorPoller::Sensor& s = poller.sensors()[i];
        for (std::size_t r = 0; r < s.readings.size(); ++r) {
            line += (r == 0 ? "" : ",") + std::to_string(s.readings[r]);
        }
    }
    return line;
}

int monitor(const CommonOptions& options, const MonitorOptions& monitorOptions) {
    Connection line(options);
    const ConfiguredArm configured(options.config);
    MonitorOutputs outputs(monitorOptions, configured.arm());
    jorvane::ArmConnection& c = line.openArm(configured);
    MonitorPoller poller(c.arm(), c.protocol());
    const std::string title = "jorvane monitor  " + devicePathOf(options) + "  " +
                              c.arm().robotBase().general().modelName;
    const std::string outputsLine = outputs.title();

    const InterruptDeferral deferral;
    TerminalGuard terminal;
    const auto start = MonitorPoller::Clock::now();
    const auto period = monitorOptions.rate > 0.0
                            ? std::chrono::duration_cast<MonitorPoller::Clock::duration>(
                                  std::chrono::duration<double>(1.0 / monitorOptions.rate))
                            : MonitorPoller::Clock::duration::zero();
    auto next = start;
    const auto elapsed = [&start] {
        return std::chrono::duration<double>(MonitorPoller::Clock::now() - start).count();
    };
    while (!interrupted()) {
        poller.refresh();
        outputs.update(c.arm(), elapsed());
        if (terminal.active()) {
            std::fputs(("\x1b[H" + tableOf(poller, title) +
                        (outputsLine.empty() ? "" : outputsLine.substr(3) + "\x1b[K\n") + "\x1b[J")
                           .c_str(),
                       stdout);
        } else {
            std::fputs((lineOf(poller, elapsed()) + "\n").c_str(), stdout);
        }
        if (std::fflush(stdout) != 0) {
            break;  // the reader of the pipe has gone
        }
        if (monitorOptions.count > 0 && poller.refreshes() >= monitorOptions.count) {
            break;
        }
        const char key = terminal.pollKey();
        if (key == 'q' || key == 'Q') {
            break;
        }
        next += period;
        std::this_thread::sleep_until(next);
    }
    terminal.restore();
    outputs.finish(c.arm(), elapsed());
    std::fprintf(stderr, "jorvane: monitor: %ld refreshes, %.1f/s at the end\n", poller.refreshes(),
                 poller.rate());
    return interrupted() ? kExitInterrupted : kExitDone;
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
