/*
 * Prepares the monitor's outputs and runs its refresh loop. Each state pulled from the poller goes
 * first to the browser view and the recording, then to standard output, as a table redrawn in
 * place on a terminal or as one line elsewhere. Both text forms read the same bundle of
 * references, built anew for every state. Ctrl-C is deferred for the whole loop, so each way out
 * by a break or the loop condition still restores the terminal, finishes the outputs and prints a
 * summary.
 */
#include "MonitorLoop.h"

#include <chrono>
#include <cstdio>
#include <optional>

#include "ArgumentChecks.h"
#include "ArmText.h"
#include "CommonOptions.h"
#include "Interrupt.h"
#include "TerminalGuard.h"
#include "jorvane/kinematics/JointParameters.h"

namespace jorvane_tool {

namespace {

// The motion column: the session's word for the motor.
const char* motionText(const jorvane::MotorState& m) {
    // The first match wins, so a motor flagged both crashed and moving reads "crashed". "no" is
    // left for one that neither moves nor has arrived.
    if (m.crashed) {
        return "crashed";
    }
    if (m.off) {
        return "off";
    }
    if (m.moving) {
        return "yes";
    }
    return m.arrived ? "arrived" : "no";
}

// Holds references only, so it must not outlive the loop pass whose state it points to.
struct Frame {
    const MonitorPoller& poller;
    const jorvane::ArmState& state;
    const jorvane::ArmGeometry& geometry;
    const std::vector<int>& sensorIds;
};

// Builds the whole screen as one string. Every row ends in the escape that erases to the end of
// the line, so a shorter row leaves nothing of the longer one it overwrites.
std::string tableOf(const Frame& frame, const std::string& title) {
    char row[256];
    std::string text;
    // snprintf cuts a long title at the buffer's size; the erase escape is added afterwards, so a
    // cut row still has it.
    std::snprintf(row, sizeof row,
                  "%s   refresh %.1f/s (%d exchanges, %d bytes; line limit %.1f/s)   q: quit",
                  title.c_str(), frame.poller.rate(), frame.poller.exchangesPerRefresh(),
                  frame.poller.bytesPerRefresh(), frame.poller.lineLimit());
    text += std::string(row) + "\x1b[K\n\x1b[K\n";
    text += "motor  slave  position  degrees  degrees/s  status      moving\x1b[K\n";
    // Motors and joints are paired by index: the geometry needs a joint for every motor in the
    // state, in the same order.
    for (std::size_t i = 0; i < frame.state.motors.size(); ++i) {
        const jorvane::MotorState& m = frame.state.motors[i];
        const std::string status = std::to_string(m.status) + " " + statusText(m.status);
        std::snprintf(row, sizeof row, "%-5zu  %-5d  %8d  %7s  %9.1f  %-10s  %s", i,
                      frame.geometry.joints[i].slaveId, m.encoder,
                      degreesText(m.radians / ZVK::kRadiansPerDegree).c_str(),
                      m.velocity / ZVK::kRadiansPerDegree, status.c_str(), motionText(m));
        text += std::string(row) + "\x1b[K\n";
    }
    text += "\x1b[K\n";
    for (std::size_t i = 0; i < frame.sensorIds.size(); ++i) {
        std::string readings;
        // A controller with no entry in the state is shown as "refused", which differs from one
        // that answered with an empty list.
        const bool answered = i < frame.state.sensors.size();
        if (answered) {
            const std::vector<int>& values = frame.state.sensors[i];
            for (std::size_t r = 0; r < values.size(); ++r) {
                // The ninth reading gets a bar in front, so sixteen readings show as two groups of
                // eight.
                readings += (r == 0 ? "" : r == 8 ? " | " : " ") + std::to_string(values[r]);
            }
        }
        std::snprintf(row, sizeof row, "sensor controller %zu (ID %d): ", i, frame.sensorIds[i]);
        text += std::string(row) + (answered ? readings : "refused") + "\x1b[K\n";
    }
    return text;
}

// One line per refresh for a pipe or a file.
std::string lineOf(const Frame& frame, double seconds) {
    // Fields are split by spaces and their parts by colons: m0=COUNTS:DEGREES:STATUS, with a
    // fourth part only for a crashed, off or moving motor. Sensor readings are joined by commas,
    // as in s0=10,12.
    char part[128];
    std::snprintf(part, sizeof part, "t=%.3f rate=%.1f/s", seconds, frame.poller.rate());
    std::string line = part;
    for (std::size_t i = 0; i < frame.state.motors.size(); ++i) {
        const jorvane::MotorState& m = frame.state.motors[i];
        const std::string motion = m.crashed  ? ":crashed"
                                   : m.off    ? ":off"
                                   : m.moving ? ":moving"
                                              : "";
        std::snprintf(part, sizeof part, " m%zu=%d:%s:%d%s", i, m.encoder,
                      degreesText(m.radians / ZVK::kRadiansPerDegree).c_str(), m.status,
                      motion.c_str());
        line += part;
    }
    for (std::size_t i = 0; i < frame.state.sensors.size(); ++i) {
        line += " s" + std::to_string(i) + "=";
        const std::vector<int>& values = frame.state.sensors[i];
        for (std::size_t r = 0; r < values.size(); ++r) {
            line += (r == 0 ? "" : ",") + std::to_string(values[r]);
        }
    }
    return line;
}

// How long one wait for a state may be: the keyboard is read between waits.
constexpr auto kKeyPollPeriod = std::chrono::milliseconds(50);

}  // namespace

std::unique_ptr<jorvane::view::StateOutputs> monitorOutputs(const MonitorOptions& options,
                                                            const jorvane::ArmGeometry& geometry) {
    if (!options.record.empty()) {
        requireWritableFile(options.record, "the recording");
    }
    jorvane::view::StateOutputs::Options outputs;
    outputs.source = "jorvane monitor";
    outputs.viewPort = options.viewPort;
    outputs.viewAddress = options.viewAddress;
    outputs.record = options.record;
    std::unique_ptr<jorvane::view::StateOutputs> made;
    try {
        made = std::make_unique<jorvane::view::StateOutputs>(geometry, outputs);
    } catch (const std::runtime_error& e) {
        throw UsageError(e.what());
    }
    if (!made->viewWarning().empty()) {
        std::fprintf(stderr, "jorvane: %s\n", made->viewWarning().c_str());
    }
    if (options.viewPort >= 0) {
        // The address is read back from the outputs because with port 0 the options do not hold
        // the port in use. Standard error keeps it out of piped refresh lines.
        std::fprintf(stderr, "jorvane: view: %s\n", made->viewUrl().c_str());
    }
    return made;
}

// One pass reads a key, waits briefly for a state and shows it. A lost line leaves as an exception
// from next(), past the summary, with only the destructors to clean up.
int runMonitor(MonitorPoller& poller, jorvane::view::StateOutputs& outputs,
               const MonitorOptions& options, const std::string& title,
               const jorvane::ArmGeometry& geometry, const std::vector<int>& sensorIds) {
    const std::string outputsLine = outputs.title();
    // Made before the terminal guard and so destroyed after it: Ctrl-C cannot end the tool while
    // the terminal still has to be put back.
    const InterruptDeferral deferral;
    TerminalGuard terminal;
    const auto start = MonitorPoller::Clock::now();
    const auto elapsed = [&start] {
        return std::chrono::duration<double>(MonitorPoller::Clock::now() - start).count();
    };
    while (!interrupted()) {
        const char key = terminal.pollKey();
        if (key == 'q' || key == 'Q') {
            break;
        }
        const std::optional<jorvane::ArmState> state = poller.next(kKeyPollPeriod);
        // A wait without a state prints nothing and counts as no refresh; it only brings the loop
        // back to the key and Ctrl-C checks, at least about every 50 ms.
        if (!state) {
            continue;
        }
        outputs.post(*state);
        const Frame frame{poller, *state, geometry, sensorIds};
        if (terminal.active()) {
            // The cursor goes home and the old table is overwritten, then everything below is
            // erased. substr(3) drops the first three characters of the outputs' title, so a title
            // that is not empty needs at least three.
            std::fputs(("\x1b[H" + tableOf(frame, title) +
                        (outputsLine.empty() ? "" : outputsLine.substr(3) + "\x1b[K\n") + "\x1b[J")
                           .c_str(),
                       stdout);
        } else {
            std::fputs((lineOf(frame, elapsed()) + "\n").c_str(), stdout);
        }
        if (std::fflush(stdout) != 0) {
            break;  // the reader of the pipe has gone
        }
        // Tested after printing, so a count of 5 shows five refreshes; 0 never stops the loop.
        if (options.count > 0 && poller.refreshes() >= options.count) {
            break;
        }
    }
    // Restored before the summary is printed, so that the summary lands on a terminal in its
    // normal mode.
    terminal.restore();
    outputs.finish();
    std::fprintf(stderr, "jorvane: monitor: %ld refreshes, %.1f/s at the end\n", poller.refreshes(),
                 poller.rate());
    return interrupted() ? kExitInterrupted : kExitDone;
}

}  // namespace jorvane_tool
