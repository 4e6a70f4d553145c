// jorvane-serve: an Orvane arm as a DDS node that ROS 2 programs, and any
// other DDS program, can talk to. Runs until SIGINT or SIGTERM.

#include <signal.h>

#include <exception>
#include <iostream>
#include <memory>
#include <string>
#include <vector>

#include "LineTap.h"
#include "ServeNode.h"
#include "ServeOptions.h"
#include "ServiceProtocol.h"
#include "view/StateOutputs.h"
#include "jorvane/arm/Arm.h"
#include "jorvane/config/ConfigSearch.h"

namespace {

using jorvane::serve::ServeOptions;

// Name "arm1" with topics "a" and "b" gives "/arm1/a, /arm1/b"; an empty list gives an empty text.
std::string topicList(const std::string& name, const std::vector<const char*>& topics) {
    std::string text;
    for (const char* topic : topics) {
        text += (text.empty() ? "/" : ", /") + name + "/" + topic;
    }
    return text;
}

// Goes to stderr like the other messages of a run; only the help text is written to stdout. The
// two tf topics are listed without the node's name in front, since they do not belong to one arm's
// namespace.
void announce(const ServeOptions& options, const jorvane::LineAddress& line) {
    namespace s = jorvane::serve;
    std::cerr << "jorvane-serve: arm on " << line.describe() << " as ROS 2 node /" << options.name
              << "/" << s::kNodeName << " in DDS domain " << options.domain << " (graph as "
              << options.rosDistro << " reads it)\n"
              << "  publishing "
              << topicList(options.name, {s::kJointStatesTopic, s::kToolPoseTopic, s::kStatusTopic,
                                          s::kRobotDescriptionTopic})
              << ", /" << s::kTfTopic << ", /" << s::kTfStaticTopic << "\n";
    if (options.acceptCommands) {
        std::cerr << "  accepting "
                  << topicList(options.name, {s::kJointTargetTopic, s::kPoseTargetTopic,
                                              s::kGripperTopic, s::kStopTopic, s::kCalibrateTopic})
                  << "\n";
    } else {
        std::cerr << "  read-only: commands are not accepted (start with --accept-commands)\n";
    }
    std::cerr << "  jorvane's clients: jorvane --node " << options.name << " ..., Python's "
              << "jorvane.Arm.connect(node=\"" << options.name << "\")\n";
    if (options.network) {
        std::cerr << "  on the network (--network): DDS has no login, anyone who reaches this "
                     "domain reads the arm"
                  << (options.acceptCommands ? " and can move it" : "")
                  << "; DDS Security adds authentication and access control\n";
    } else {
        std::cerr << "  loopback only: programs on this machine reach it (--network for others)\n";
    }
    std::cerr << std::flush;
}

}  // namespace

// Sets things up in an order that matters: options, signal mask, DDS domain, outputs, arm, node.
// The locals of the second try block are destroyed in reverse, so the node goes before the arm it
// refers to, and the tap and the outputs outlive both. A std::exception thrown in that block ends
// the program with kExitFailure, while a bad option ends it earlier with kExitUsage.
int main(int argc, char** argv) {
    namespace s = jorvane::serve;
    ServeOptions options;
    try {
        std::string help;
        // argv + 1 leaves out the program's own name. The help text comes back through the second
        // argument.
        options = s::parseServeOptions(std::vector<std::string>(argv + 1, argv + argc), help);
        if (options.help) {
            std::cout << help;
            return s::kExitOk;
        }
    } catch (const std::invalid_argument& e) {
        std::cerr << "jorvane-serve: " << e.what() << "\n(--help for the options)" << std::endl;
        return s::kExitUsage;
    }

    // Every thread, DDS's own included, inherits the blocked signals; this
    // thread alone takes them, with sigwait.
    sigset_t stopSignals;
    sigemptyset(&stopSignals);
    sigaddset(&stopSignals, SIGINT);
    sigaddset(&stopSignals, SIGTERM);
    // Has to run before anything below starts a thread, because a thread takes its mask from its
    // creator. A signal that arrives during the setup stays pending until sigwait() takes it, so
    // Ctrl-C while the line is being opened acts only once the node has started.
    pthread_sigmask(SIG_BLOCK, &stopSignals, nullptr);

    try {
        // A given port wins over the device.
        const jorvane::LineAddress line = options.port
                                              ? jorvane::LineAddress::port(*options.port)
                                              : jorvane::LineAddress::device(options.device);
        // Before any participant: the domain's configuration is set once.
        jorvane::service::joinDomain(options.domain, options.network);
        // The view and the recording first: a port or a file that does not
        // work opens no line.
        jorvane::view::StateOutputs::Options outputOptions;
        outputOptions.source = "jorvane-serve";
        outputOptions.viewPort = options.viewPort;
        outputOptions.viewAddress = options.viewAddress;
        outputOptions.record = options.record;
        // A negative view port means no view; 0 and above ask for one.
        const bool viewOrRecord = options.viewPort >= 0 || !options.record.empty();
        // The geometry is read from the configuration only when a view or a recording will use it;
        // otherwise an empty one is enough.
        jorvane::view::StateOutputs outputs(
            viewOrRecord ? jorvane::readArmGeometry(jorvane::resolveConfigFile(options.configFile))
                         : jorvane::ArmGeometry{},
            outputOptions);
        if (!outputs.viewWarning().empty()) {
            std::cerr << "jorvane-serve: " << outputs.viewWarning() << std::endl;
        }
        // Nothing that changes the arm goes out until a command asks for it.
        s::LineTap tap;
        jorvane::ArmOptions armOptions;
        armOptions.line = line;
        armOptions.configFile = options.configFile;
        // Handed over before the arm is opened, as it is part of the options that open() works
        // from. The tap is declared ahead of the arm so that it is still there while the arm is
        // being destroyed.
        armOptions.wrap = tap.wrapper();
        armOptions.notice = [](const std::string& text) {
            std::cerr << "jorvane-serve: " << text << std::endl;
        };
        std::unique_ptr<jorvane::Arm> arm = jorvane::Arm::open(armOptions);
        s::ServeNode::Settings settings;
        settings.domain = options.domain;
        settings.name = options.name;
        settings.rate = options.rate;
        settings.acceptCommands = options.acceptCommands;
        settings.metresPerUnit = options.metresPerUnit;
        settings.configFile = jorvane::resolveConfigFile(options.configFile);
        settings.lineTap = &tap;
        // Held in a named local so that the subscription lasts until the end of the block. The
        // callback keeps a reference to outputs, which is declared earlier and therefore outlives
        // it.
        const jorvane::Arm::Subscription feed =
            arm->subscribe([&outputs](const jorvane::ArmState& state) { outputs.post(state); });
        settings.gidSize = options.gidSize;
        s::ServeNode node(*arm, settings);
        if (options.calibrate) {
            // Submitted before start(), so the request is already with the node when it begins to
            // run.
            node.submit(s::CalibrateCommand{"start"});
        }
        node.start();
        announce(options, line);
        if (outputs.active()) {
            std::cerr << "jorvane-serve:" << outputs.title() << std::endl;
        }

        int signal = 0;
        // Blocks the main thread for the rest of the run. The signal's number is not looked at,
        // since SIGINT and SIGTERM lead to the same orderly stop.
        sigwait(&stopSignals, &signal);
        std::cerr << "jorvane-serve: stopping" << std::endl;
        // The node is stopped while the arm and the outputs still exist, and the outputs are
        // finished after it. An exception skips both calls and leaves the cleanup to the
        // destructors.
        node.stop();
        outputs.finish();
    } catch (const std::exception& e) {
        std::cerr << "jorvane-serve: " << e.what() << std::endl;
        return s::kExitFailure;
    }
    return s::kExitOk;
}
