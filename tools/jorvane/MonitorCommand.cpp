// jorvane monitor: the arm's state, live.

#include <CLI/CLI.hpp>
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <memory>
#include <string>
#include <thread>

#include "ArmText.h"
#include "Commands.h"
#include "Connection.h"
#include "Interrupt.h"
#include "MonitorPoller.h"
#include "TerminalGuard.h"

namespace jorvane_tool {

namespace {

struct MonitorOptions {
    double rate = 0.0;  // refreshes a second at most; 0: as fast as the line goes
    long count = 0;     // stop after this many refreshes; 0: until q or Ctrl-C
};

std::string tableOf(const MonitorPoller& poller, const std::string& title) {
    char row[256];
    std::string text;
    std::snprintf(row, sizeof row, "%s   refresh %.1f/s (%d exchanges, %d bytes; line limit %.1f/s)   q: quit",
                  title.c_str(), poller.rate(), poller.exchangesPerRefresh(), poller.bytesPerRefresh(),
                  poller.lineLimit());
    text += std::string(row) + "\x1b[K\n\x1b[K\n";
    text += "motor  slave  position  degrees  velocity/s  status      moving\x1b[K\n";
    for (std::size_t i = 0; i < poller.motors().size(); ++i) {
        const MonitorPoller::Motor& m = poller.motors()[i];
        const std::string status = std::to_string(m.status) + " " + statusText(m.status);
        std::snprintf(row, sizeof row, "%-5zu  %-5d  %8d  %7s  %10.0f  %-10s  %s", i, m.slaveId, m.position,
                      degreesText(m.degrees).c_str(), m.velocity, status.c_str(), m.moving ? "yes" : "no");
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
        std::snprintf(part, sizeof part, " m%zu=%d:%s:%d%s", i, m.position, degreesText(m.degrees).c_str(),
                      m.status, m.moving ? ":moving" : "");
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
    jorvane::ArmConnection& c = line.openArm();
    MonitorPoller poller(c.arm(), c.protocol());
    const std::string title = "jorvane monitor  " + devicePathOf(options) + "  " +
                              c.arm().robotBase().general().modelName;

    const InterruptDeferral deferral;
    TerminalGuard terminal;
    const auto start = MonitorPoller::Clock::now();
    const auto period = monitorOptions.rate > 0.0
                            ? std::chrono::duration_cast<MonitorPoller::Clock::duration>(
                                  std::chrono::duration<double>(1.0 / monitorOptions.rate))
                            : MonitorPoller::Clock::duration::zero();
    auto next = start;
    while (!interrupted()) {
        poller.refresh();
        if (terminal.active()) {
            std::fputs(("\x1b[H" + tableOf(poller, title) + "\x1b[J").c_str(), stdout);
        } else {
            const double seconds = std::chrono::duration<double>(MonitorPoller::Clock::now() - start).count();
            std::fputs((lineOf(poller, seconds) + "\n").c_str(), stdout);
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
    std::fprintf(stderr, "jorvane: monitor: %ld refreshes, %.1f/s at the end\n", poller.refreshes(), poller.rate());
    return interrupted() ? kExitInterrupted : kExitDone;
}

}  // namespace

void addMonitorCommand(CLI::App& app, CommonOptions& options) {
    auto monitorOptions = std::make_shared<MonitorOptions>();
    CLI::App* command = app.add_subcommand(
        "monitor", "A live table of every motor (position in counts and degrees, velocity, status, moving) and "
                   "the sensors, refreshed as fast as the line allows; q or Ctrl-C leaves. On a pipe: one line "
                   "per refresh.");
    addLineOptions(*command, options);
    addConfigOption(*command, options);
    command->add_option("--rate", monitorOptions->rate, "refreshes a second at most (default: as fast as the line allows)")
        ->check(CLI::NonNegativeNumber);
    command->add_option("--count", monitorOptions->count, "stop after N refreshes")->check(CLI::NonNegativeNumber);
    command->callback([&options, monitorOptions] {
        options.exitCode = runGuarded(options, [&options, monitorOptions] { return monitor(options, *monitorOptions); });
    });
}

}  // namespace jorvane_tool
