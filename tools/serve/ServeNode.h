#pragma once

#include <atomic>
#include <chrono>
#include <memory>
#include <string>
#include <thread>

#include "ArmWorker.h"
#include "ClientHub.h"
#include "RosNode.h"
#include "StatePublisher.h"
#include "jorvane/description/RobotDescription.h"

namespace jorvane {
class Arm;
}

namespace jorvane::serve {

// The whole node over an open arm: the DDS side, the publishing thread, the
// line thread and the thread that takes commands; and the service's side of
// jorvane's clients on the same participant.
class ServeNode {
public:
    struct Settings {
        int domain = 0;
        std::string name;
        double rate = 0.0;  // polls per second; 0: back to back
        bool acceptCommands = false;
        double metresPerUnit = 0.001;
        std::string configFile;          // as given, for the clients' description
        LineTap* lineTap = nullptr;      // the line as clients may trace it
        std::size_t gidSize = kGidSize;  // kHumbleGidSize for ROS 2 up to Humble
    };

    // The arm is borrowed and must outlive the node. Publishes the robot
    // description and the fixed frames at once; an arm whose model has no
    // description is served without them and without tf.
    // @throw DdsException
    ServeNode(Arm& arm, Settings settings);
    ~ServeNode();  // stop()

    ServeNode(const ServeNode&) = delete;
    ServeNode& operator=(const ServeNode&) = delete;

    void start();
    void stop();

    // As the command topics would: for the start-up calibration.
    void submit(Command command) { worker_.submit(std::move(command)); }
    void setPublishing(bool on) { publisher_.setPublishing(on); }
    void setTransforms(bool on) { publisher_.setTransforms(on); }
    std::uint64_t polls() const { return worker_.polls(); }
    std::uint64_t jointStatesPublished() const { return publisher_.jointStatesPublished(); }
    const std::vector<std::string>& jointNames() const { return worker_.jointNames(); }
    std::size_t clients() const { return hub_.clientCount(); }

private:
    void serveCommands();
    void route(IncomingCommand& command);

    Settings settings_;
    std::unique_ptr<jorvane::RobotDescription> description_;
    RosNode node_;
    ArmWorker worker_;
    StatePublisher publisher_;
    ClientHub hub_;
    std::atomic<bool> quit_{false};
    std::thread commands_;
};

}  // namespace jorvane::serve
