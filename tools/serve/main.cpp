// jorvane-serve: an Orvane arm as a DDS node that ROS 2 programs, and any
// other DDS program, can talk to. Runs until SIGINT or SIGTERM.

#include <signal.h>

#include <exception>
#include <iostream>
#include <memory>
#include <string>
#include <vector>

#include "ServeNode.h"
#include "ServeOptions.h"
#include "jorvane/arm/Arm.h"

namespace {

using jorvane::serve::ServeOptions;

std::string topicList(const std::string& name, const std::vector<const char*>& topics) {
    std::string text;
    for (const char* topic : topics) {
        text += (text.empty() ? "/" : ", /") + name + "/" + topic;
    }
    return text;
}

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
                  << "\n  DDS has no login: anyone who reaches this domain can move the arm\n";
    } else {
        std::cerr << "  read-only: commands are not accepted (start with --accept-commands)\n";
    }
    std::cerr << std::flush;
}

}  // namespace

int main(int argc, char** argv) {
    namespace s = jorvane::serve;
    ServeOptions options;
    try {
        std::string help;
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
    pthread_sigmask(SIG_BLOCK, &stopSignals, nullptr);

    try {
        const jorvane::LineAddress line = options.port
                                              ? jorvane::LineAddress::port(*options.port)
                                              : jorvane::LineAddress::device(options.device);
        // Nothing that changes the arm goes out until a command asks for it.
        jorvane::ArmOptions armOptions;
        armOptions.line = line;
        armOptions.configFile = options.configFile;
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
        settings.gidSize = options.gidSize;
        s::ServeNode node(*arm, settings);
        if (options.calibrate) {
            node.submit(s::CalibrateCommand{"start"});
        }
        node.start();
        announce(options, line);

        int signal = 0;
        sigwait(&stopSignals, &signal);
        std::cerr << "jorvane-serve: stopping" << std::endl;
        node.stop();
    } catch (const std::exception& e) {
        std::cerr << "jorvane-serve: " << e.what() << std::endl;
        return s::kExitFailure;
    }
    return s::kExitOk;
}
