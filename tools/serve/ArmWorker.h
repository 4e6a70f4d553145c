#pragma once

#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <deque>
#include <functional>
#include <mutex>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include "ArmState.h"
#include "jorvane/arm/Arm.h"

namespace jorvane::serve {

// The node's side of the arm's session: commands in, answers and snapshots
// out. The session polls the arm, judges the motions and holds the motors;
// this thread carries out the commands in order (calibration blocks it) and
// turns each motion's outcome into its answer.
class ArmWorker {
public:
    struct Settings {
        // Time between poll starts; zero polls back to back.
        std::chrono::microseconds pollPeriod{0};
        // Who else has motions running (the service's clients), for the status.
        std::function<std::string()> othersMoving;
    };

    // The arm is borrowed and must outlive the worker; nothing is sent
    // before start().
    ArmWorker(Arm& arm, ArmEvents& events, Settings settings);
    ~ArmWorker();  // shutdown()

    ArmWorker(const ArmWorker&) = delete;
    ArmWorker& operator=(const ArmWorker&) = delete;

    void start();
    // Holds the motors of whatever still runs (a calibration, a move), and joins.
    void shutdown();

    // Thread-safe. Commands run in the order given.
    void submit(Command command);
    // Thread-safe. Holds every motor at the next exchange; the motions being
    // watched and the commands still waiting are answered "stopped".
    void requestStop(std::string id);

    // "joint1" .. "jointN"; the last motor is "gripper" when the arm has one.
    const std::vector<std::string>& jointNames() const { return jointNames_; }
    std::uint64_t polls() const;

private:
    // A motion started for a command, answered once it has ended.
    struct Watched {
        std::string command;
        std::string id;
        Motion motion;
    };

    void run();
    void carryOut(const Command& command);
    void startJointTarget(const JointTarget& target);
    void startPoseTarget(const PoseTarget& target);
    void startGripper(const GripperCommand& command);
    void calibrate(const CalibrateCommand& command);
    void watch(const char* command, const std::string& id, Motion motion);
    void stateArrived(const ArmState& state);
    void answerEnded();
    void publish(const ArmState& state);
    void answer(const std::string& command, const std::string& id, const char* result,
                const std::string& reason = "");

    Arm& arm_;
    ArmEvents& events_;
    Settings settings_;
    std::vector<std::string> jointNames_;

    std::mutex mutex_;
    std::condition_variable wake_;
    std::deque<Command> queue_;
    std::vector<Watched> watched_;
    bool quit_ = false;
    bool busy_ = false;      // a command is being carried out
    std::string lastError_;  // the latest failure, for the status
    std::string lineError_;  // the session's, as last seen
    std::thread thread_;
    Arm::Subscription subscription_;
};

}  // namespace jorvane::serve
