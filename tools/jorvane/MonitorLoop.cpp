#include "MonitorLoop.h"

#include <chrono>
#include <cstdio>
#include <thread>

#include "ArmText.h"
#include "CommonOptions.h"
#include "Interrupt.h"
#include "TerminalGuard.h"

namespace jorvane_tool {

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

int runMonitor(MonitorPoller& poller, const MonitorOptions& options, const std::string& title,
               const std::string& outputsLine, const MonitorSteps& steps) {
    const InterruptDeferral deferral;
    TerminalGuard terminal;
    const auto start = MonitorPoller::Clock::now();
    const auto period = options.rate > 0.0
                            ? std::chrono::duration_cast<MonitorPoller::Clock::duration>(
                                  std::chrono::duration<double>(1.0 / options.rate))
                            : MonitorPoller::Clock::duration::zero();
    auto next = start;
    const auto elapsed = [&start] {
        return std::chrono::duration<double>(MonitorPoller::Clock::now() - start).count();
    };
    while (!interrupted()) {
        steps.refresh();
        if (interrupted()) {
            break;
        }
        steps.update(elapsed());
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
        if (options.count > 0 && poller.refreshes() >= options.count) {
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
    steps.finish(elapsed());
    std::fprintf(stderr, "jorvane: monitor: %ld refreshes, %.1f/s at the end\n", poller.refreshes(),
                 poller.rate());
    return interrupted() ? kExitInterrupted : kExitDone;
}

}  // namespace jorvane_tool
