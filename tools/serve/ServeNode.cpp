/*
 * Runs an arm as a DDS node by joining a worker, a state publisher and a client hub to one
 * participant. A thread of its own waits for commands on the DDS side and hands them to the
 * worker, first turning pose messages from metres and quaternions into the arm's units and Euler
 * angles. Publisher, worker, hub and command thread start in that order and stop in the reverse
 * one.
 */
#include "ServeNode.h"

#include <cmath>
#include <iostream>
#include <stdexcept>

#include "Orientation.h"
#include "jorvane/arm/Arm.h"

namespace jorvane::serve {

namespace {

constexpr auto kCommandWait = std::chrono::milliseconds(200);

std::chrono::microseconds pollPeriodOf(double rate) {
    // Cut to whole microseconds: 50 polls per second give 20000, 3 give 333333. A rate of 0 or
    // less gives no pause.
    return rate > 0 ? std::chrono::microseconds(static_cast<long long>(1e6 / rate))
                    : std::chrono::microseconds(0);
}

ArmWorker::Settings workerSettings(double rate, const ClientHub& hub) {
    ArmWorker::Settings settings;
    settings.pollPeriod = pollPeriodOf(rate);
    // Taken by reference: hub_ is built after worker_ and destroyed before it, so the worker may
    // call this only while the node runs.
    settings.othersMoving = [&hub] { return hub.movingBy(); };
    return settings;
}

ClientHub::Settings hubSettings(const ServeNode::Settings& settings) {
    ClientHub::Settings hub;
    hub.nameSpace = settings.name;
    hub.acceptCommands = settings.acceptCommands;
    hub.configFile = settings.configFile;
    hub.pollPeriod = pollPeriodOf(settings.rate);
    hub.lineTap = settings.lineTap;
    return hub;
}

// Null when the geometry has no description; the constructor then skips publishDescription and the
// publisher gets a null pointer.
std::unique_ptr<jorvane::RobotDescription> describe(const jorvane::Arm& arm,
                                                    const ServeNode::Settings& settings) {
    jorvane::DescriptionOptions options;
    options.metresPerUnit = settings.metresPerUnit;
    options.linkPrefix = jorvane::linkPrefixFor(settings.name);
    try {
        return std::make_unique<jorvane::RobotDescription>(arm.geometry(), options);
    } catch (const std::invalid_argument& e) {
        std::cerr << "jorvane-serve: " << e.what() << ": robot_description and tf are not published"
                  << std::endl;
        return nullptr;
    }
}

}  // namespace

// Members are built in the header's order: the initialisers read settings_, not the moved-from
// parameter, and worker_ comes before publisher_, which needs its joint names.
ServeNode::ServeNode(Arm& arm, Settings settings)
    : settings_(std::move(settings)),
      description_(describe(arm, settings_)),
      node_(settings_.domain, settings_.name, settings_.acceptCommands, settings_.gidSize),
      worker_(arm, publisher_, workerSettings(settings_.rate, hub_)),
      publisher_(node_, {worker_.jointNames(), settings_.metresPerUnit, settings_.acceptCommands,
                         description_.get()}),
      hub_(arm, node_.participant(), hubSettings(settings_)) {
    if (description_) {
        node_.publishDescription(description_->urdf(), description_->fixedTransforms());
    }
}

ServeNode::~ServeNode() { stop(); }

void ServeNode::start() {
    publisher_.start();
    worker_.start();
    hub_.start();
    commands_ = std::thread([this] { serveCommands(); });
}

void ServeNode::stop() {
    quit_ = true;
    // Comes after quit_ is set, so that the woken loop sees it and leaves instead of waiting
    // again.
    node_.wake();
    if (commands_.joinable()) {
        commands_.join();
    }
    // With the command thread joined, nothing more is routed to the worker. The publisher goes
    // last because the worker refers to it.
    hub_.stop();
    worker_.shutdown();
    publisher_.stop();
}

void ServeNode::serveCommands() {
    while (!quit_) {
        std::vector<IncomingCommand> commands;
        try {
            commands = node_.waitForCommands(kCommandWait);
        } catch (const std::exception& e) {
            std::cerr << "jorvane-serve: " << e.what() << std::endl;
            continue;
        }
        for (IncomingCommand& command : commands) {
            route(command);
        }
    }
}

void ServeNode::route(IncomingCommand& command) {
    if (auto* stop = std::get_if<StopRequest>(&command)) {
        worker_.requestStop(stop->id);
    } else if (auto* joint = std::get_if<JointTarget>(&command)) {
        worker_.submit(std::move(*joint));
    } else if (auto* gripper = std::get_if<GripperCommand>(&command)) {
        worker_.submit(std::move(*gripper));
    } else if (auto* calibrate = std::get_if<CalibrateCommand>(&command)) {
        worker_.submit(std::move(*calibrate));
    } else if (auto* pose = std::get_if<PoseMessage>(&command)) {
        PoseTarget target;
        target.id = pose->id;
        try {
            const EulerZxz angles = eulerFromQuaternion(pose->orientation);
            const double scale = settings_.metresPerUnit;
            // From metres to configuration units: 0.25 m at 0.001 m per unit is 250.
            target.pose = {pose->x / scale, pose->y / scale, pose->z / scale,
                           angles.phi,      angles.theta,    angles.psi};
        } catch (const std::invalid_argument& e) {
            publisher_.answer({"pose_target", pose->id, kResultRefused,
                               std::string(kReasonBadTarget) + ": " + e.what()});
            return;
        }
        worker_.submit(std::move(target));
    }
}

}  // namespace jorvane::serve
