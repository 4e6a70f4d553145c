// jorvane monitor: the arm's state, live.

#include <CLI/CLI.hpp>
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <memory>
#include <string>
#include <vector>

#include "ArgumentChecks.h"
#include "ArmText.h"
#include "Commands.h"
#include "Connection.h"
#include "Interrupt.h"
#include "MonitorPoller.h"
#include "TerminalGuard.h"
#include "jorvane/arm/Arm.h"
#include "jorvane/kinematics/JointParameters.h"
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

// The session's judgement of a motor, for the view and the recording.
jorvane::view::JointMotion jointMotionOf(const jorvane::MotorState& m) {
    using jorvane::view::JointMotion;
    if (m.crashed) {
        return JointMotion::kCrashed;
    }
    if (m.off) {
        return JointMotion::kOff;
    }
    return m.moving ? JointMotion::kMoving : JointMotion::kArrived;
}

// The browser view and the recording, fed one state a refresh. Posting to
// the view never waits for a page. Both are set up before the line opens,
// so that a path or a port that does not work sends nothing.
class MonitorOutputs {
public:
    MonitorOutputs(const MonitorOptions& options, const jorvane::ArmGeometry& geometry) {
        if (options.viewPort < 0 && options.record.empty()) {
            return;
        }
        geometry_ = geometry;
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

    void update(const jorvane::ArmState& arm, double seconds) {
        if (!recorder_ && !view_) {
            return;
        }
        jorvane::view::ArmState state = viewState(arm, seconds);
        if (recorder_) {
            recorder_->record(state);
        }
        if (view_) {
            view_->post(std::move(state));
        }
    }

    // The recording ends where the arm stands.
    void finish(const jorvane::ArmState& arm, double seconds) {
        if (recorder_ && arm.sequence > 0) {
            recorder_->write(viewState(arm, seconds));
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
    jorvane::view::ArmState viewState(const jorvane::ArmState& arm, double seconds) const {
        std::vector<std::int32_t> counts;
        std::vector<jorvane::view::JointMotion> motions;
        for (const jorvane::MotorState& m : arm.motors) {
            counts.push_back(m.encoder);
            motions.push_back(jointMotionOf(m));
        }
        return jorvane::view::makeArmState(geometry_, seconds, counts, motions, arm.sensors);
    }

    jorvane::view::ArmGeometry geometry_;
    std::unique_ptr<jorvane::view::JointRecorder> recorder_;
    std::unique_ptr<jorvane::view::ViewServer> view_;
};

// The motion column: the session's word for the motor.
const char* motionText(const jorvane::MotorState& m) {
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

struct Frame {
    const MonitorPoller& poller;
    const jorvane::ArmState& state;
    const jorvane::ArmGeometry& geometry;
    const std::vector<int>& sensorIds;
};

std::string tableOf(const Frame& frame, const std::string& title) {
    char row[256];
    std::string text;
    std::snprintf(row, sizeof row,
                  "%s   refresh %.1f/s (%d exchanges, %d bytes; line limit %.1f/s)   q: quit",
                  title.c_str(), frame.poller.rate(), frame.poller.exchangesPerRefresh(),
                  frame.poller.bytesPerRefresh(), frame.poller.lineLimit());
    text += std::string(row) + "\x1b[K\n\x1b[K\n";
    text += "motor  slave  position  degrees  degrees/s  status      moving\x1b[K\n";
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
        const bool answered = i < frame.state.sensors.size();
        if (answered) {
            const std::vector<int>& values = frame.state.sensors[i];
            for (std::size_t r = 0; r < values.size(); ++r) {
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

int monitor(const CommonOptions& options, const MonitorOptions& monitorOptions) {
    Connection line(options);
    const ConfiguredArm configured(options.config);
    const jorvane::ArmGeometry& geometry = configured.geometry();
    MonitorOutputs outputs(monitorOptions, geometry);
    jorvane::Arm& arm = line.open(configured);
    const std::vector<int> sensorIds = sensorControllerIds(arm);
    const std::string title =
        "jorvane monitor  " + devicePathOf(options) + "  " + geometry.modelName;
    const std::string outputsLine = outputs.title();
    const auto period = monitorOptions.rate > 0.0
                            ? std::chrono::duration_cast<std::chrono::microseconds>(
                                  std::chrono::duration<double>(1.0 / monitorOptions.rate))
                            : std::chrono::microseconds::zero();

    const InterruptDeferral deferral;
    TerminalGuard terminal;
    const auto start = MonitorPoller::Clock::now();
    const auto elapsed = [&start] {
        return std::chrono::duration<double>(MonitorPoller::Clock::now() - start).count();
    };
    MonitorPoller poller(arm, period);
    jorvane::ArmState last;
    while (!interrupted()) {
        const char key = terminal.pollKey();
        if (key == 'q' || key == 'Q') {
            break;
        }
        const std::optional<jorvane::ArmState> state = poller.next(kKeyPollPeriod);
        if (!state) {
            continue;
        }
        last = *state;
        outputs.update(last, elapsed());
        const Frame frame{poller, last, geometry, sensorIds};
        if (terminal.active()) {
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
        if (monitorOptions.count > 0 && poller.refreshes() >= monitorOptions.count) {
            break;
        }
    }
    terminal.restore();
    outputs.finish(last, elapsed());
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
