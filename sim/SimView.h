#pragma once

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <mutex>
#include <thread>

#include "sim/VirtualArm.h"
#include "view/ArmGeometry.h"
#include "view/ArmState.h"
#include "view/JointRecorder.h"
#include "view/ViewServer.h"

namespace orvsim {

// The virtual arm as the view and the recording see it: every motor's
// encoder reading and status, the sensor readings.
jorvane::view::ArmState sampleArm(const VirtualArm& arm, const jorvane::view::ArmGeometry& geometry,
                                  double time);

// Samples the virtual arm at a fixed rate from a thread of its own and
// hands each state to the view (every sample) and to the recorder (when
// something changed, and once a second at rest). Either may be absent.
class ArmSampler {
public:
    ArmSampler(const VirtualArm& arm, jorvane::view::ArmGeometry geometry,
               jorvane::view::ViewServer* view, jorvane::view::JointRecorder* recorder,
               std::chrono::milliseconds period = std::chrono::milliseconds(20));
    ~ArmSampler();
    ArmSampler(const ArmSampler&) = delete;
    ArmSampler& operator=(const ArmSampler&) = delete;

    void start();
    void stop();  // then takes a last sample, so the recording ends where the arm is

private:
    void run();
    void sample(double time, bool last);

    const VirtualArm& arm_;
    jorvane::view::ArmGeometry geometry_;
    jorvane::view::ViewServer* view_;
    jorvane::view::JointRecorder* recorder_;
    std::chrono::milliseconds period_;
    std::chrono::steady_clock::time_point start_;
    bool recorderFailed_ = false;

    std::thread thread_;
    std::mutex mutex_;
    std::condition_variable wake_;
    bool stopRequested_ = false;
};

// Posts the recording's states into the view at their own pace, speed
// times faster, until it ends or stop is set (looked at every 20 ms).
void replayRecording(const jorvane::view::Recording& recording,
                     const jorvane::view::ArmGeometry& geometry, jorvane::view::ViewServer& view,
                     double speed, const std::atomic<bool>& stop);

}  // namespace orvsim
