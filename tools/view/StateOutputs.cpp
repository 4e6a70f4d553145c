/*
 * Turns arm states into CSV rows and live view frames on one worker thread. post() copies a state
 * into a bounded queue under the mutex; run() takes the whole queue in one swap, converts each
 * state and hands it to the recorder, then to the view. The recorder and the view are set up
 * before the thread starts and stay in place until destruction. finish() must join the thread
 * before it writes the closing row and stops the view.
 */
#include "view/StateOutputs.h"

#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <deque>
#include <iostream>
#include <mutex>
#include <optional>
#include <thread>
#include <utility>
#include <vector>

#include "view/ArmState.h"
#include "view/JointRecorder.h"
#include "view/ViewServer.h"

namespace jorvane::view {

namespace {

// A recorder that falls this far behind drops the oldest states: a row is
// always one of the arm's readings, never an invented one.
constexpr std::size_t kMostQueued = 1024;

// The session's judgement of a motor, for the view and the recording.
JointMotion jointMotionOf(const jorvane::MotorState& m) {
    // Crashed is tested first, so a motor that is both crashed and off shows as crashed.
    if (m.crashed) {
        return JointMotion::kCrashed;
    }
    if (m.off) {
        return JointMotion::kOff;
    }
    return m.moving ? JointMotion::kMoving : JointMotion::kArrived;
}

}  // namespace

struct StateOutputs::Impl {
    Impl(const ArmGeometry& g, const Options& options)
        : geometry(g), start(std::chrono::steady_clock::now()) {
        if (!options.record.empty()) {
            recorder = std::make_unique<JointRecorder>(options.record, geometry);
        }
        if (options.viewPort >= 0) {
            ViewOptions viewOptions;
            viewOptions.address = options.viewAddress;
            viewOptions.port = options.viewPort;
            view = std::make_unique<ViewServer>(geometry, options.source, viewOptions);
            view->start();
            // The port is asked for after start(), because with viewPort 0 it is known only once
            // the server is bound.
            warning = viewAddressWarning(options.viewAddress, view->port());
        }
        // Started last: run() reads recorder and view without a lock.
        if (recorder || view) {
            thread = std::thread([this] { run(); });
        }
    }

    ArmState viewState(const jorvane::ArmState& state) const {
        std::vector<std::int32_t> counts;
        std::vector<JointMotion> motions;
        for (const jorvane::MotorState& m : state.motors) {
            counts.push_back(m.encoder);
            motions.push_back(jointMotionOf(m));
        }
        // Seconds count from the construction of these outputs: a state taken 1.5 s later gets
        // 1.5, one taken before it a negative time.
        const double seconds = std::chrono::duration<double>(state.time - start).count();
        return makeArmState(geometry, seconds, counts, motions, state.sensors);
    }

    void reportOnce(const std::exception& e) {
        // Only a repeat of the last message is held back, so a full disk does not print a line per
        // state. The worker calls this until it is joined, then finish() does, hence no lock.
        if (writeError != e.what()) {
            std::cerr << e.what() << std::endl;
            writeError = e.what();
        }
    }

    void run() {
        for (;;) {
            std::deque<jorvane::ArmState> states;
            {
                std::unique_lock<std::mutex> lock(mutex);
                wake.wait(lock, [this] { return quit || !queue.empty(); });
                states.swap(queue);
                // Quit alone does not end the loop: states still queued are worked off first, and
                // the next pass finds the queue empty.
                if (states.empty() && quit) {
                    return;
                }
            }
            for (const jorvane::ArmState& s : states) {
                if (s.motors.size() != geometry.joints.size()) {
                    continue;  // no reading yet
                }
                ArmState v = viewState(s);
                try {
                    if (recorder) {
                        recorder->record(v);
                    }
                } catch (const std::exception& e) {
                    reportOnce(e);
                }
                if (view) {
                    // The view comes second because the state is moved into it; a failed record
                    // above does not keep it from the view.
                    view->post(std::move(v));
                }
            }
        }
    }

    void finish() {
        {
            std::lock_guard<std::mutex> lock(mutex);
            // A second call, such as the destructor's after an explicit finish(), ends here.
            if (quit) {
                return;
            }
            quit = true;
        }
        wake.notify_all();
        if (thread.joinable()) {
            thread.join();
        }
        // Read without the lock: the worker has ended and post() stores nothing once quit is set.
        if (recorder && newest && newest->motors.size() == geometry.joints.size()) {
            try {
                // Uses write() because record() would skip a state unchanged since the last row.
                recorder->write(viewState(*newest));
            } catch (const std::exception& e) {
                reportOnce(e);
            }
        }
        if (view) {
            view->stop();
        }
    }

    ArmGeometry geometry;
    std::chrono::steady_clock::time_point start;
    std::unique_ptr<JointRecorder> recorder;
    std::unique_ptr<ViewServer> view;
    std::string warning;

    std::mutex mutex;
    std::condition_variable wake;
    std::deque<jorvane::ArmState> queue;
    std::optional<jorvane::ArmState> newest;
    bool quit = false;
    std::string writeError;
    std::thread thread;
};

StateOutputs::StateOutputs(const ArmGeometry& geometry, const Options& options)
    : impl_(std::make_unique<Impl>(geometry, options)) {}

StateOutputs::~StateOutputs() { finish(); }

bool StateOutputs::active() const { return impl_->recorder || impl_->view; }

void StateOutputs::post(const jorvane::ArmState& state) {
    if (!active()) {
        return;
    }
    {
        std::lock_guard<std::mutex> lock(impl_->mutex);
        if (impl_->quit) {
            return;
        }
        // At 1024 waiting states the front one goes, so the queue never grows past that.
        if (impl_->queue.size() >= kMostQueued) {
            impl_->queue.pop_front();
        }
        impl_->queue.push_back(state);
        impl_->newest = state;
    }
    impl_->wake.notify_one();
}

void StateOutputs::finish() { impl_->finish(); }

std::string StateOutputs::viewUrl() const { return impl_->view ? impl_->view->url() : ""; }

std::string StateOutputs::viewWarning() const { return impl_->warning; }

std::string StateOutputs::title() const {
    std::string text;
    if (impl_->view) {
        text += "   view " + impl_->view->url();
    }
    if (impl_->recorder) {
        text += "   recording " + impl_->recorder->path();
    }
    return text;
}

}  // namespace jorvane::view
