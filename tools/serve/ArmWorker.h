#pragma once

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <deque>
#include <mutex>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include "ArmState.h"

class CArmControl;

namespace jorvane::serve {

// The one thread that talks to the arm: it polls positions and status,
// carries out commands between polls and watches the moves it started. A
// move is sent without the library's own wait so that polling, and with it
// the joint states, goes on at full rate during the move, and a stop is
// sent at the next exchange. Calibration blocks inside the library; its
// waits ask the cancel check, which a stop or shutdown sets.
class ArmWorker {
public:
    struct Settings {
        // Time between poll starts; zero polls back to back.
        std::chrono::microseconds pollPeriod{0};
    };

    // The arm is borrowed and must outlive the worker; nothing is sent
    // before start().
    ArmWorker(CArmControl& arm, ArmEvents& events, Settings settings);
    ~ArmWorker();  // shutdown()

    ArmWorker(const ArmWorker&) = delete;
    ArmWorker& operator=(const ArmWorker&) = delete;

    void start();
    // Ends a calibration in progress (the motors are then held), and joins.
    void shutdown();

    // Thread-safe. Commands run in the order given.
    void submit(Command command);
    // Thread-safe. Holds every motor at the next exchange; the move being
    // watched and the commands still waiting are answered "stopped".
    void requestStop(std::string id);

    // "joint1" .. "jointN"; the last motor is "gripper" when the arm has one.
    const std::vector<std::string>& jointNames() const { return jointNames_; }
    std::uint64_t polls() const { return polls_.load(); }

private:
    // A move being watched until its motors arrive.
    struct ActiveMove {
        std::string command;
        std::string id;
        std::vector<int> motors;
        std::vector<std::int32_t> targets;  // one per entry of motors
        bool gripper = false;
        std::chrono::steady_clock::time_point started;
        int restingPolls = 0;
    };

    void run();
    bool takeWork(std::optional<std::string>& stopId, std::deque<Command>& commands,
                  std::deque<Command>& cancelled, std::chrono::steady_clock::time_point until);
    void carryOutStop(const std::string& id, std::deque<Command>& cancelled);
    void carryOut(const Command& command);
    void startJointTarget(const JointTarget& target);
    void startPoseTarget(const PoseTarget& target);
    void startGripper(const GripperCommand& command);
    void calibrate(const CalibrateCommand& command);
    void startMove(ActiveMove move);
    void poll();
    void watchMoves();
    bool waitTick();
    void finish(ActiveMove& move, const char* result, const std::string& reason);
    void publishSnapshot(bool fresh);
    bool armCalibrated() const;
    void lineFailed(const std::string& what);
    void answer(const std::string& command, const std::string& id, const char* result,
                const std::string& reason = "");

    CArmControl& arm_;
    ArmEvents& events_;
    Settings settings_;
    std::vector<std::string> jointNames_;

    std::mutex mutex_;
    std::condition_variable wake_;
    std::deque<Command> queue_;
    std::deque<Command> cancelledQueue_;
    std::optional<std::string> stopId_;
    bool quit_ = false;
    // Read by the library's waits through the cancel check.
    std::atomic<bool> cancelWaits_{false};
    std::thread thread_;

    // Line thread only.
    std::vector<ActiveMove> moves_;
    ArmSnapshot state_;
    std::vector<std::int32_t> lastEncoders_;
    std::chrono::steady_clock::time_point lastPollAt_;
    bool havePolled_ = false;
    bool noKinematics_ = false;
    std::atomic<std::uint64_t> polls_{0};
};

}  // namespace jorvane::serve
