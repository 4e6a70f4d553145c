/*
 * Carries the state of a virtual arm, or of a recording, into the browser view and the recorder.
 * sampleArm turns one look at the arm into an ArmState; ArmSampler repeats that from its own
 * thread, and replayRecording builds the same states from stored rows. The sampler uses the arm,
 * view and recorder through references and pointers, so they must outlive it.
 */
#include "sim/SimView.h"

#include <iostream>

namespace orvsim {

namespace view = jorvane::view;
using Clock = std::chrono::steady_clock;

namespace {

// Replay checks its stop flag at least this often.
constexpr auto kReplayTick = std::chrono::milliseconds(20);

}  // namespace

view::ArmState sampleArm(const VirtualArm& arm, const view::ArmGeometry& geometry, double time) {
    std::vector<std::int32_t> counts;
    std::vector<view::JointMotion> motions;
    for (const MotorSnapshot& m : arm.motors()) {
        counts.push_back(m.encoder);
        motions.push_back(view::motionOfStatus(m.status));
    }
    std::vector<std::vector<int>> sensors;
    const int controllers = arm.sensorControllerCount();
    for (int c = 0; c < controllers; ++c) {
        const std::vector<std::uint8_t> readings = arm.sensorReadings(c);
        // The geometry may show fewer readings than a controller has: with a count of 6, only the
        // first 6 of 16 are passed on. Controllers beyond its list are shown in full.
        const std::size_t shown = c < static_cast<int>(geometry.sensorCounts.size())
                                      ? static_cast<std::size_t>(geometry.sensorCounts[c])
                                      : readings.size();
        sensors.emplace_back(readings.begin(),
                             readings.begin() +
                                 static_cast<long>(std::min(shown, readings.size())));
    }
    return view::makeArmState(geometry, time, counts, motions, std::move(sensors));
}

ArmSampler::ArmSampler(const VirtualArm& arm, view::ArmGeometry geometry, view::ViewServer* v,
                       view::JointRecorder* recorder, std::chrono::milliseconds period)
    : arm_(arm), geometry_(std::move(geometry)), view_(v), recorder_(recorder), period_(period) {}

ArmSampler::~ArmSampler() { stop(); }

void ArmSampler::start() {
    start_ = Clock::now();
    stopRequested_ = false;
    thread_ = std::thread([this] { run(); });
}

void ArmSampler::stop() {
    // Also true after an earlier stop(), so the destructor does not take a second last sample.
    if (!thread_.joinable()) {
        return;
    }
    {
        std::lock_guard<std::mutex> lock(mutex_);
        // Set under the mutex so that run() cannot miss the wake-up between testing the flag and
        // going to sleep.
        stopRequested_ = true;
    }
    wake_.notify_all();
    thread_.join();
    sample(std::chrono::duration<double>(Clock::now() - start_).count(), true);
}

void ArmSampler::run() {
    auto next = Clock::now();
    std::unique_lock<std::mutex> lock(mutex_);
    while (!stopRequested_) {
        // Sampling happens unlocked, so stop() can set its flag meanwhile.
        lock.unlock();
        sample(std::chrono::duration<double>(Clock::now() - start_).count(), false);
        lock.lock();
        // Counting from the planned time keeps the rate from drifting; after a slow sample the
        // plan restarts from now instead of catching up in a burst.
        next += period_;
        if (next < Clock::now()) {
            next = Clock::now();
        }
        wake_.wait_until(lock, next, [this] { return stopRequested_; });
    }
}

void ArmSampler::sample(double time, bool last) {
    view::ArmState state = sampleArm(arm_, geometry_, time);
    if (recorder_ && !recorderFailed_) {
        try {
            if (last) {
                recorder_->write(state);
            } else {
                recorder_->record(state);
            }
        } catch (const std::exception& e) {
            // The arm goes on serving; only the recording stops.
            recorderFailed_ = true;
            std::cerr << "orvane-sim: recording stopped: " << e.what() << std::endl;
        }
    }
    if (view_) {
        view_->post(std::move(state));
    }
}

void replayRecording(const view::Recording& recording, const view::ArmGeometry& geometry,
                     view::ViewServer& target, double speed, const std::atomic<bool>& stop) {
    if (recording.rows.empty()) {
        return;
    }
    const double first = recording.rows.front().time;
    const auto begin = Clock::now();
    for (const view::RecordedRow& row : recording.rows) {
        // At speed 2, a row 10 s after the first is due after 5 s.
        const auto due = begin + std::chrono::duration_cast<Clock::duration>(
                                     std::chrono::duration<double>((row.time - first) / speed));
        while (Clock::now() < due) {
            if (stop) {
                return;
            }
            std::this_thread::sleep_for(std::min<Clock::duration>(kReplayTick, due - Clock::now()));
        }
        if (stop) {
            return;
        }
        target.post(view::makeArmState(geometry, row.time, row.counts, row.motions, row.sensors));
    }
}

}  // namespace orvsim
