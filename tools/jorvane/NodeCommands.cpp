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

#include "ArmReports.h"
#include "ArmText.h"
#include "CommandTable.h"
#include "FrameTrace.h"
#include "Interrupt.h"
#include "MonitorPoller.h"
#include "RemoteArm.h"
#include "StateOutputs.h"
#include "jorvane/common/Exception.h"

namespace jorvane_tool {

namespace {

using jorvane::client::RemoteArm;
using namespace std::chrono_literals;

constexpr auto kStateWait = 2s;
constexpr auto kInterruptLook = 50ms;

void say(const std::string& message) { std::fprintf(stderr, "jorvane: %s\n", message.c_str()); }

// The service's configuration as a file here, for as long as the arm model
// is made from it: the model keeps no file open.
std::unique_ptr<ConfiguredArm> configuredFrom(const jorvane::client::ServiceDescription& d) {
    char dir[] = "/tmp/jorvane-node-XXXXXX";
    if (::mkdtemp(dir) == nullptr) {
        throw ArmFailure("cannot make a folder in /tmp for the service's configuration");
    }
    const std::string base = d.configFile.substr(d.configFile.rfind('/') + 1);
    const std::string path = std::string(dir) + "/" + (base.empty() ? "service.cfg" : base);
    std::ofstream(path, std::ios::binary) << d.configText;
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
        arm_.reset();
    }

    RemoteArm& arm() { return *arm_; }
    const ConfiguredArm& configured() const { return *configured_; }
    CArmControl& described() const { return configured_->arm(); }

private:
    void frame(double t, bool sent, const std::vector<std::uint8_t>& bytes, bool complete) {
        if (capture_.is_open()) {
            char stamp[32];
            std::snprintf(stamp, sizeof stamp, "%.6f", t);
            capture_ << stamp << (sent ? " > " : " < ") << hexBytes(bytes) << (complete ? "" : " !")
                     << '\n';
            capture_.flush();
        }
        if (trace_ && sent) {
            trace_->sent(t, bytes);
        } else if (trace_) {
            trace_->received(t, bytes, complete);
        }
    }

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
        say("the motion ended short of its target: another program took its motors over or "
            "stopped the arm");
    }
    return kExitArmFailed;
}

// A motion with Ctrl-C watched: the wait ends on it and the service holds
// what this client started (other programs' motions go on); 130.
int runNodeMotion(const std::function<void()>& motion) {
    const InterruptDeferral deferral;
    const jorvane::CancelScope scope([] { return interrupted(); });
    try {
        motion();
        if (!interrupted()) {
            return kExitDone;
        }
    } catch (const WaitCancelledException&) {
        if (!interrupted()) {
            throw;
        }
    }
    say("interrupted: every motor it moved was told to hold where it stands");
    return kExitInterrupted;
}

}  // namespace

int positionsOnNode(const CommonOptions& options) {
    return onNode([&] {
        NodeConnection node(options, "positions");
        printPositions(node.described(), node.arm().readEncoders(), options.json);
        return kExitDone;
    });
}

int sensorsOnNode(const CommonOptions& options) {
    return onNode([&] {
        NodeConnection node(options, "sensors");
        const COrvBase& base = node.described().robotBase();
        std::vector<std::vector<std::int16_t>> readings;
        for (int i = 0; i < base.sensorControllerCount(); ++i) {
            readings.push_back(node.arm().readSensors(i));
        }
        printSensors(base, readings, options.json);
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
        const std::optional<std::int32_t> absolute = checkJog(node.configured(), jog);
        RemoteArm& arm = node.arm();
        const CMotBase& motor = node.described().robotBase().motor(jog.motor);
        std::int32_t encoder = 0;
        if (absolute) {
            encoder = *absolute;
        } else {
            const double present = degreesOf(motor, arm.readEncoder(jog.motor));
            const JointTarget target = jointTarget(motor, jog.motor, present + *jog.by);
            if (!target.refusal.empty()) {
                throw ArmFailure("jog: motor " + std::to_string(jog.motor) + " stands at " +
                                 degreesText(present) + " degrees, and " + target.refusal +
                                 "; nothing moved");
            }
            encoder = target.encoder;
        }
        std::printf("motor %d: to %s degrees (position %d)\n", jog.motor,
                    degreesText(degreesOf(motor, encoder)).c_str(), encoder);
        std::fflush(stdout);
        // As on a port: arrival and rest within the time limit, the motor
        // going on after it.
        jorvane::MoveOptions move;
        move.tolerance = jog.tolerance;
        if (jog.timeout > 0) {
            move.timeLimit = std::chrono::milliseconds(jog.timeout);
        }
        move.holdAtTimeLimit = false;
        move.endOnStall = false;
        int status = kExitDone;
        try {
            status = runNodeMotion([&] { arm.moveEncoder(jog.motor, encoder, move); });
        } catch (const MotorTimeoutException&) {
            throw ArmFailure("motor " + std::to_string(jog.motor) + " did not get there within " +
                             std::to_string(jog.timeout) + " ms: it stands at position " +
                             std::to_string(arm.readEncoder(jog.motor)) +
                             " (is the arm calibrated? is something in the way?)");
        }
        if (status != kExitDone) {
            return status;
        }
        const std::int32_t position = arm.readEncoder(jog.motor);
        std::printf("motor %d: stands at %s degrees (position %d)\n", jog.motor,
                    degreesText(degreesOf(motor, position)).c_str(), position);
        return kExitDone;
    });
}

int moveOnNode(const CommonOptions& options, const std::vector<double>& values) {
    return onNode([&] {
        NodeConnection node(options, "move");
        PoseRequest request = checkMove(node.configured(), values);
        RemoteArm& arm = node.arm();
        const jorvane::ArmState state = arm.freshState();
        std::vector<std::int32_t> present;
        for (const jorvane::MotorState& m : state.motors) {
            present.push_back(m.encoder);
        }
        if (request.keepsOrientation && state.pose) {
            std::copy(state.pose->begin() + 3, state.pose->end(), request.pose.begin() + 3);
        }
        const PoseTargets targets = poseTargets(node.described(), request, present);
        if (!targets.refusal.empty()) {
            throw ArmFailure("move: " + targets.refusal + "; nothing moved");
        }
        const int status = runNodeMotion([&] { arm.moveEncoders(targets.encoders); });
        if (status != kExitDone) {
            return status;
        }
        printPose(arm.readPose().values(), false);
        return kExitDone;
    });
}

int gripperOnNode(const CommonOptions& options, const std::string& action, std::int32_t tolerance) {
    return onNode([&] {
        NodeConnection node(options, "gripper");
        checkGripper(node.configured());
        RemoteArm& arm = node.arm();
        jorvane::MoveOptions move;
        move.tolerance = tolerance;
        const int status = runNodeMotion([&] { arm.moveGripper(action == "open", move); });
        if (status != kExitDone) {
            return status;
        }
        std::printf("gripper %s: position %d\n", action == "open" ? "open" : "closed",
                    arm.readEncoder(arm.geometry().motorCount() - 1));
        return kExitDone;
    });
}

int calibrateOnNode(const CommonOptions& options, bool yes) {
    return onNode([&] {
        NodeConnection node(options, "calibrate");
        if (!yes && ::isatty(STDIN_FILENO) != 0 && !CalibrationReport::confirmed()) {
            std::printf("nothing moved\n");
            return kExitDone;
        }
        const COrvBase& base = node.described().robotBase();
        const CalibrationReport report(base);
        report.waiting();
        std::vector<bool> calibrated(static_cast<std::size_t>(base.motorCount()), false);
        jorvane::CalibrateOptions calibrate;
        calibrate.progress = [&](int motor, CArmControl::CalibrationStep step) {
            report.step(motor, step);
            if (step == CArmControl::CalibrationStep::kDone ||
                step == CArmControl::CalibrationStep::kSkipped) {
                calibrated.at(static_cast<std::size_t>(motor)) = true;
            }
        };
        const int status = runNodeMotion([&] { node.arm().calibrate(calibrate); });
        if (status != kExitDone) {
            return status;
        }
        report.done(node.arm().readEncoders(), calibrated);
        return kExitDone;
    });
}

int stopOnNode(const CommonOptions& options) {
    return onNode([&] {
        NodeConnection node(options, "stop");
        node.arm().hold();
        std::printf("every motor was told to hold where it stands\n");
        return kExitDone;
    });
}

int monitorOnNode(const CommonOptions& options, const MonitorOptions& monitor) {
    return onNode([&] {
        if (!monitor.record.empty()) {
            requireWritableFile(monitor.record, "the recording");
        }
        NodeConnection node(options, "monitor");
        RemoteArm& arm = node.arm();
        jorvane::serve::StateOutputs::Options outputOptions;
        outputOptions.viewPort = monitor.viewPort;
        outputOptions.viewAddress = monitor.viewAddress;
        outputOptions.record = monitor.record;
        std::unique_ptr<jorvane::serve::StateOutputs> outputs;
        try {
            outputs =
                std::make_unique<jorvane::serve::StateOutputs>(arm.geometry(), "jorvane monitor",
                                                               outputOptions);
        } catch (const std::runtime_error& e) {
            throw UsageError(e.what());
        }
        if (!outputs->viewWarning().empty()) {
            say(outputs->viewWarning());
        }
        if (monitor.viewPort >= 0) {
            say("view: " + outputs->viewUrl());
        }
        const COrvBase& base = node.described().robotBase();
        if (base.sensorControllerCount() > 0) {
            arm.watchSensors(true);
        }
        const CommandTable table;
        MonitorPoller poller(node.described(), table.protocol());
        const std::string title = "jorvane monitor  node " + options.node + " (" +
                                  arm.description().line + ")  " + arm.geometry().modelName;
        std::uint64_t seen = arm.snapshot().sequence;
        jorvane::ArmState state;
        MonitorSteps steps;
        steps.refresh = [&] {
            const auto until = std::chrono::steady_clock::now() + kStateWait;
            for (;;) {
                if (const auto next = arm.waitForState(seen, kInterruptLook)) {
                    state = *next;
                    break;
                }
                if (interrupted()) {
                    return;
                }
                if (std::chrono::steady_clock::now() >= until) {
                    arm.freshState();  // throws the line's failure, or the service's
                }
            }
            seen = state.sequence;
            std::vector<std::int32_t> positions;
            std::vector<int> status;
            for (const jorvane::MotorState& m : state.motors) {
                positions.push_back(m.encoder);
                status.push_back(m.status);
            }
            poller.take(positions, status, state.sensors, state.time);
        };
        steps.update = [&](double) { outputs->post(state); };
        steps.finish = [&](double) { outputs->finish(); };
        return runMonitor(poller, monitor, title, outputs->title(), steps);
    });
}

}  // namespace jorvane_tool
