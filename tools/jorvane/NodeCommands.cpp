// The subcommands through jorvane-serve: the tool as one of the service's
// clients. The service's configuration text makes the tool's own arm model,
// so that every argument is checked and every line printed as on a port.

#include "NodeCommands.h"

#include <sys/stat.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <functional>
#include <memory>
#include <optional>
#include <thread>

#include "ArmWork.h"
#include "FrameTrace.h"
#include "Interrupt.h"
#include "MonitorPoller.h"
#include "RemoteArm.h"
#include "jorvane/common/Exception.h"

namespace jorvane_tool {

namespace {

using jorvane::client::RemoteArm;
using namespace std::chrono_literals;

// Runs the subcommands against a running service instead of a port of its own. An entry point
// hands its work to onNode, which turns the service's failures into a message and an exit status.
// Inside it a NodeConnection connects, builds the arm model from the text the service sent and
// installs the frame trace if one is wanted. The commands that wait for a motion pass
// runNodeMotion to the shared helpers, so that Ctrl-C ends the wait with its own status.
void say(const std::string& message) { std::fprintf(stderr, "jorvane: %s\n", message.c_str()); }

// The service's configuration as a file here, for as long as the arm model
// is made from it: the model keeps no file open.
std::unique_ptr<ConfiguredArm> configuredFrom(const jorvane::client::ServiceDescription& d) {
    // mkdtemp writes the folder's name over the X's, so this must be a writable array and not a
    // pointer to a literal.
    char dir[] = "/tmp/jorvane-node-XXXXXX";
    if (::mkdtemp(dir) == nullptr) {
        throw ArmFailure("cannot make a folder in /tmp for the service's configuration");
    }
    // Without a slash rfind gives npos, and npos + 1 wraps to 0, so a bare name is kept whole.
    // "/etc/arm.cfg" gives "arm.cfg"; an empty path or one ending in a slash gives "", which the
    // next line replaces.
    const std::string base = d.configFile.substr(d.configFile.rfind('/') + 1);
    const std::string path = std::string(dir) + "/" + (base.empty() ? "service.cfg" : base);
    // The unnamed stream dies at the end of this statement, which flushes and closes the file
    // before the model reads it.
    std::ofstream(path, std::ios::binary) << d.configText;
    // Cleans up on every way out, also when ConfiguredArm throws. The returned model is built
    // before this destructor runs, and the file goes before the folder because rmdir takes only an
    // empty one.
    struct Remove {
        std::string path;
        std::string dir;
        ~Remove() {
            std::remove(path.c_str());
            ::rmdir(dir.c_str());
        }
    } remove{path, dir};
    return std::make_unique<ConfiguredArm>(path);
}

// The service, its arm model, and its line's frames on standard error or in
// the capture file when asked for.
class NodeConnection {
public:
    // The order matters: contradictory options are refused before connecting, the model needs the
    // description that only a connection brings, and the line callback comes last because it
    // writes to trace_ and capture_.
    NodeConnection(const CommonOptions& options, const std::string& command) {
        if (options.configGiven) {
            throw UsageError(command +
                             ": --config and --node exclude each other: the service's "
                             "configuration counts");
        }
        if (!options.capture.empty()) {
            requireWritableFile(options.capture, "the capture");
        }
        jorvane::client::ConnectOptions connect;
        connect.node = options.node;
        connect.domain = options.domain;
        connect.network = options.network;
        // The process id tells two runs of the same subcommand apart, as in "jorvane jog (pid
        // 4711)".
        connect.clientName = "jorvane " + command + " (pid " + std::to_string(::getpid()) + ")";
        arm_ = RemoteArm::connect(connect);
        configured_ = configuredFrom(arm_->description());
        if (options.trace) {
            trace_ = std::make_unique<FrameTrace>(
                [](const std::string& line) { std::fprintf(stderr, "%s\n", line.c_str()); });
        }
        if (!options.capture.empty()) {
            capture_.open(options.capture);
            capture_ << "# jorvane capture of " << arm_->description().line << " through node "
                     << options.node << ": seconds, > sent or < received, bytes\n";
        }
        // The callback keeps this, so the object must stay where it is; the declared destructor
        // and the unique_ptr members already rule out moving and copying it.
        if (trace_ || capture_.is_open()) {
            arm_->traceLine([this](double t, bool sent, const std::vector<std::uint8_t>& bytes,
                                   bool complete) { frame(t, sent, bytes, complete); });
        }
    }

    ~NodeConnection() {
        if (arm_ && (trace_ || capture_.is_open())) {
            // The frames of the last exchange are on their way.
            std::this_thread::sleep_for(100ms);
        }
        // The client goes while trace_ and capture_ still exist, since its callback uses both.
        arm_.reset();
    }

    RemoteArm& arm() { return *arm_; }
    const ConfiguredArm& configured() const { return *configured_; }

private:
    // Writes one frame to the capture, the trace or both. In the capture, a frame sent at 1.5 s
    // begins "1.500000 > ", and an incomplete one ends in " !".
    void frame(double t, bool sent, const std::vector<std::uint8_t>& bytes, bool complete) {
        if (capture_.is_open()) {
            char stamp[32];
            std::snprintf(stamp, sizeof stamp, "%.6f", t);
            capture_ << stamp << (sent ? " > " : " < ") << hexBytes(bytes) << (complete ? "" : " !")
                     << '\n';
            // Flushed at each frame, so that the file holds all frames up to the last one even if
            // the tool is killed.
            capture_.flush();
        }
        if (trace_ && sent) {
            trace_->sent(t, bytes);
        } else if (trace_) {
            trace_->received(t, bytes, complete);
        }
    }

    // Members are destroyed in reverse order, so trace_ and capture_ must stay declared before
    // arm_. This also covers a constructor that throws after connecting, where the destructor
    // above does not run.
    std::unique_ptr<FrameTrace> trace_;
    std::ofstream capture_;
    std::unique_ptr<RemoteArm> arm_;
    std::unique_ptr<ConfiguredArm> configured_;
};

// The service's own failures in words; the rest goes on to runGuarded.
int onNode(const std::function<int()>& body) {
    try {
        return body();
    } catch (const jorvane::client::ServiceRefusedException& e) {
        say(e.what());
    } catch (const jorvane::client::ServiceLostException& e) {
        say(e.what());
    } catch (const LineFailureException& e) {
        say(std::string("the service's line to the arm failed: ") + e.what());
    } catch (const WaitCancelledException&) {
        // After runNodeMotion this means a cause other than Ctrl-C, which it turns into its own
        // exit status.
        say("the motion ended short of its target: another program took its motors over or "
            "stopped the arm");
    }
    return kExitArmFailed;
}

// A motion with Ctrl-C watched: the wait ends on it and the service holds
// what this client started (other programs' motions go on); 130.
int runNodeMotion(const std::function<void(const jorvane::MoveOptions&)>& motion) {
    const InterruptDeferral deferral;
    const jorvane::CancelScope scope([] { return interrupted(); });
    jorvane::MoveOptions options;
    options.cancelCheck = [] { return interrupted(); };
    try {
        motion(options);
        return kExitDone;
    } catch (const WaitCancelledException&) {
        // Without Ctrl-C the wait was ended by something else. Passing the exception on lets
        // onNode say so, instead of reporting an interruption that did not happen.
        if (!interrupted()) {
            throw;
        }
    }
    say("interrupted: every motor it moved was told to hold where it stands");
    return kExitInterrupted;
}

std::vector<int> sensorIdsOf(const RemoteArm& arm) {
    std::vector<int> ids;
    for (const jorvane::service::SensorControllerInfo& s : arm.description().sensors) {
        ids.push_back(s.id);
    }
    return ids;
}

}  // namespace

int positionsOnNode(const CommonOptions& options) {
    return onNode([&] {
        NodeConnection node(options, "positions");
        printPositions(node.configured().geometry(), node.arm().readEncoders(), options.json);
        return kExitDone;
    });
}

int sensorsOnNode(const CommonOptions& options) {
    return onNode([&] {
        NodeConnection node(options, "sensors");
        const std::vector<int> ids = sensorIdsOf(node.arm());
        std::vector<std::vector<std::int16_t>> readings;
        // readSensors takes the controller's place in the description, not its ID: a lone
        // controller with ID 15 is read as index 0. So readings[i] belongs to ids[i].
        for (std::size_t i = 0; i < ids.size(); ++i) {
            readings.push_back(node.arm().readSensors(static_cast<int>(i)));
        }
        printSensors(ids, readings, options.json);
        return kExitDone;
    });
}

int poseOnNode(const CommonOptions& options) {
    return onNode([&] {
        NodeConnection node(options, "pose");
        node.configured().requireKinematics("pose");
        printPose(node.arm().readPose().values(), options.json);
        return kExitDone;
    });
}

int jogOnNode(const CommonOptions& options, const JogArguments& jog) {
    return onNode([&] {
        NodeConnection node(options, "jog");
        // Checked against the service's own arm model before jogWith can move anything; move and
        // gripper below keep the same order.
        const std::optional<std::int32_t> absolute = checkJog(node.configured(), jog);
        return jogWith(node.arm(), node.configured(), jog, absolute, runNodeMotion);
    });
}

int moveOnNode(const CommonOptions& options, const std::vector<double>& values) {
    return onNode([&] {
        NodeConnection node(options, "move");
        const PoseRequest request = checkMove(node.configured(), values);
        return moveWith(node.arm(), node.configured(), request, runNodeMotion);
    });
}

int gripperOnNode(const CommonOptions& options, const std::string& action, std::int32_t tolerance) {
    return onNode([&] {
        NodeConnection node(options, "gripper");
        checkGripper(node.configured());
        return gripperWith(node.arm(), node.configured(), action, tolerance, runNodeMotion);
    });
}

int calibrateOnNode(const CommonOptions& options, bool yes) {
    return onNode([&] {
        NodeConnection node(options, "calibrate");
        // The question is put only at a terminal and without yes; with input from a pipe isatty
        // gives 0 and no answer is waited for. Declining is no failure, so it ends with kExitDone.
        if (!yes && ::isatty(STDIN_FILENO) != 0 && !CalibrationReport::confirmed()) {
            std::printf("nothing moved\n");
            return kExitDone;
        }
        const jorvane::client::ServiceDescription& d = node.arm().description();
        std::vector<MotorCalibrationText> motors;
        // Calibration entry i belongs to joint i, which supplies the slave ID. at() throws if the
        // service lists more entries than its geometry has joints.
        for (std::size_t i = 0; i < d.calibration.size(); ++i) {
            motors.push_back({d.geometry.joints.at(i).slaveId, d.calibration[i].order,
                              d.calibration[i].positionAfter});
        }
        // The service's arm model is not this program's: a motor counts as
        // calibrated when its calibration said so.
        return calibrateWith(node.arm(), node.configured(), motors, runNodeMotion,
                             [](const std::vector<bool>& finished) { return finished; });
    });
}

int stopOnNode(const CommonOptions& options) {
    return onNode([&] {
        NodeConnection node(options, "stop");
        node.arm().hold();
        // Printed only once hold() has returned; a failure throws past it to onNode.
        std::printf("every motor was told to hold where it stands\n");
        return kExitDone;
    });
}

int monitorOnNode(const CommonOptions& options, const MonitorOptions& monitor) {
    return onNode([&] {
        NodeConnection node(options, "monitor");
        RemoteArm& arm = node.arm();
        const jorvane::ArmGeometry& geometry = node.configured().geometry();
        const std::unique_ptr<jorvane::view::StateOutputs> outputs =
            monitorOutputs(monitor, geometry);
        std::vector<int> resolutions;
        for (const jorvane::service::SensorControllerInfo& s : arm.description().sensors) {
            resolutions.push_back(s.bits);
        }
        if (!resolutions.empty()) {
            arm.watchSensors(true);
        }
        // A rate of 4 gives 0.25 s between states. Zero or less gives no spacing at all, and the
        // test also keeps the division away from zero.
        const auto period = monitor.rate > 0.0
                                ? std::chrono::duration_cast<std::chrono::steady_clock::duration>(
                                      std::chrono::duration<double>(1.0 / monitor.rate))
                                : std::chrono::steady_clock::duration::zero();
        // Starting at the present moment passes over a state taken before the monitor began.
        auto due = std::chrono::steady_clock::now();
        // Captured by reference, so it lasts from one poll to the next and must outlive the
        // poller.
        std::uint64_t seen = 0;
        // The service polls at its own rate: --rate takes a state at most so
        // often. Its line's failure, or its going, ends the monitor.
        MonitorPoller poller(
            [&](std::uint64_t after, std::chrono::milliseconds timeout) {
                // The deadline is set once per call, so states dropped for the rate do not restart
                // the timeout.
                const auto until = std::chrono::steady_clock::now() + timeout;
                // seen can be ahead of the caller's number, because dropped states move it too. If
                // after is 10 and states 11 and 12 were dropped, the next call goes on from 12.
                seen = std::max(seen, after);
                for (;;) {
                    const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(
                        until - std::chrono::steady_clock::now());
                    // A deadline already passed gives a negative rest, which is raised to 0.
                    std::optional<jorvane::ArmState> state =
                        arm.waitForState(seen, std::max(left, std::chrono::milliseconds(0)));
                    if (!state) {
                        // No state may be a plain timeout, which goes back to the poller as an
                        // empty result, or the end of the service or its line. Requiring a
                        // sequence above 0 keeps an arm that has delivered no state yet from
                        // counting as a failed line.
                        const jorvane::ArmState last = arm.snapshot();
                        if (!arm.serviceAlive() || (last.sequence > 0 && !last.lineHealthy)) {
                            arm.freshState();  // throws the service's going or the line's failure
                        }
                        return state;
                    }
                    seen = state->sequence;
                    if (state->time >= due) {
                        // Counted from the state just taken, not from the old due time, so a pause
                        // is not followed by a burst. At 10 states a second, one taken at 2.03 s
                        // makes 2.13 s due: those at 2.05 and 2.10 are dropped, one at 2.15 is
                        // taken.
                        due = state->time + period;
                        return state;
                    }
                }
            },
            resolutions);
        const std::string title = "jorvane monitor  node " + options.node + " (" +
                                  arm.description().line + ")  " + geometry.modelName;
        return runMonitor(poller, *outputs, monitor, title, geometry, sensorIdsOf(arm));
    });
}

}  // namespace jorvane_tool
