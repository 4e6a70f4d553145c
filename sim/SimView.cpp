/*
 * Feeds the live view and the joint recorder, either from a running virtual arm or from an earlier
 * recording. For a live arm, watchArm() builds a ViewWatch, whose ArmSampler thread turns the arm
 * into an ArmState once per period and passes it to the recorder and the view server. For a
 * replay, replayInView() starts the server and a player thread posts the recorded rows until
 * untilQuit() returns. On both paths the posting thread is joined before the server is stopped.
 */
#include "sim/SimView.h"

#include <iostream>
#include <stdexcept>

#include "sim/SimViewPart.h"

namespace orvsim {

namespace view = jorvane::view;
using Clock = std::chrono::steady_clock;

namespace {

// Replay checks its stop flag at least this often.
constexpr auto kReplayTick = std::chrono::milliseconds(20);

}  // namespace

// Each call on the arm takes its lock separately, so the motors share one instant while the sensor
// readings may be slightly newer.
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
        // The geometry decides how many readings of a controller are shown; a controller it does
        // not list shows them all. The min() below keeps a count larger than the reading list from
        // running past its end.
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

// The flag is set under the mutex so that run() cannot miss the wake-up between testing it and
// going to sleep. A second call finds no joinable thread and returns, so each start() gets one
// last sample.
void ArmSampler::stop() {
    if (!thread_.joinable()) {
        return;
    }
    {
        std::lock_guard<std::mutex> lock(mutex_);
        stopRequested_ = true;
    }
    wake_.notify_all();
    thread_.join();
    // Taken on the caller's thread, and only after the join, so sample() never runs on two threads
    // at once.
    sample(std::chrono::duration<double>(Clock::now() - start_).count(), true);
}

void ArmSampler::run() {
    auto next = Clock::now();
    std::unique_lock<std::mutex> lock(mutex_);
    while (!stopRequested_) {
        // The mutex is released while sampling, so stop() can set its flag without waiting for the
        // arm, the recorder or the view.
        lock.unlock();
        sample(std::chrono::duration<double>(Clock::now() - start_).count(), false);
        lock.lock();
        next += period_;
        // After an overrun the missed ticks are dropped, not made up in a burst: with a 20 ms
        // period and a 50 ms sample, next moves from 20 to 50 ms.
        if (next < Clock::now()) {
            next = Clock::now();
        }
        wake_.wait_until(lock, next, [this] { return stopRequested_; });
    }
}

void ArmSampler::sample(double time, bool last) {
    view::ArmState state = sampleArm(arm_, geometry_, time);
    // The recorder goes first because the view takes the state by move.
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
        // Each due time counts from the start of the replay, so delays do not add up. Rows at 10 s
        // and 12 s with speed 4 are posted 0 s and 0.5 s after begin.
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

namespace {

std::unique_ptr<view::ViewServer> startView(const SimOptions& options,
                                            const view::ArmGeometry& geometry,
                                            const std::string& source) {
    view::ViewOptions viewOptions;
    viewOptions.address = options.viewAddress;
    viewOptions.port = options.viewPort;
    auto server = std::make_unique<view::ViewServer>(geometry, source, viewOptions);
    server->start();
    // The port is asked of the started server because the option may be 0, for any free port.
    const std::string warning = view::viewAddressWarning(options.viewAddress, server->port());
    if (!warning.empty()) {
        std::cerr << "orvane-sim: " << warning << std::endl;
    }
    return server;
}

class ViewWatch : public ArmWatch {
public:
    ViewWatch(const SimOptions& options, const VirtualArm& arm) {
        const view::ArmGeometry geometry = view::readArmGeometry(options.config);
        if (options.view) {
            server_ = startView(options, geometry, "orvane-sim");
        }
        if (!options.recordFile.empty()) {
            recorder_ = std::make_unique<view::JointRecorder>(options.recordFile, geometry);
        }
        sampler_ = std::make_unique<ArmSampler>(arm, geometry, server_.get(), recorder_.get());
    }

    std::string viewUrl() const override { return server_ ? server_->url() : std::string(); }
    void start() override { sampler_->start(); }
    void stop() override {
        // The sampler stops first, so that its last sample is posted while the server still runs.
        sampler_->stop();
        if (server_) {
            server_->stop();
        }
    }

private:
    // Members are destroyed in reverse order: the sampler, which holds plain pointers to the other
    // two, has to stay declared last.
    std::unique_ptr<view::ViewServer> server_;
    std::unique_ptr<view::JointRecorder> recorder_;
    std::unique_ptr<ArmSampler> sampler_;
};

}  // namespace

std::unique_ptr<ArmWatch> watchArm(const SimOptions& options, const VirtualArm& arm) {
    if (!options.view && options.recordFile.empty()) {
        return nullptr;
    }
    return std::make_unique<ViewWatch>(options, arm);
}

void replayInView(const SimOptions& options, const std::function<void()>& untilQuit) {
    const view::ArmGeometry geometry = view::readArmGeometry(options.config);
    const view::Recording recording = view::readRecording(options.replayFile);
    // Checked before the server starts, so a recording that does not fit the geometry opens no
    // port.
    if (recording.motors != geometry.motorCount()) {
        throw std::invalid_argument(options.replayFile + " holds " +
                                    std::to_string(recording.motors) + " motors, " +
                                    options.config + " " + std::to_string(geometry.motorCount()));
    }
    const auto server = startView(options, geometry, "replay of " + options.replayFile);
    std::cout << "view: " << server->url() << std::endl;
    std::atomic<bool> stop{false};
    std::thread player([&] {
        replayRecording(recording, geometry, *server, options.replaySpeed, stop);
        if (!stop) {
            std::cout << "replay done" << std::endl;
        }
    });
    untilQuit();
    // The player uses the server, the recording and the flag by reference, so it is joined before
    // any of them goes away.
    stop = true;
    player.join();
    server->stop();
}

}  // namespace orvsim
