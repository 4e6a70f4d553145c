/*
 * Passes the arm's snapshots and command answers from the threads that report them to one
 * publishing thread, which sends them through the node. Callers touch only a single snapshot slot
 * and an answer queue, both under the mutex, and then wake run(). run() empties both and calls
 * publish() with the lock released, so a slow write does not block a caller. Nothing goes out
 * before start(), and the quit flag stays set after stop(), so a stopped publisher does not run
 * again.
 */
#include "StatePublisher.h"

#include <iostream>
#include <utility>

#include "RosNode.h"
#include "StatusText.h"
#include "jorvane/description/RobotDescription.h"

namespace jorvane::serve {

namespace {

using Clock = std::chrono::steady_clock;
constexpr auto kStatusEvery = std::chrono::seconds(1);

}  // namespace

StatePublisher::StatePublisher(RosNode& node, Settings settings)
    : node_(node), settings_(std::move(settings)), frameId_(node.nameSpace() + "_base") {
    // The frame name may not hold '/'; tf2 takes it as a separator of nothing.
    for (char& c : frameId_) {
        // A namespace "lab/arm1" thus gives the frame "lab_arm1_base".
        if (c == '/') {
            c = '_';
        }
    }
}

StatePublisher::~StatePublisher() { stop(); }

void StatePublisher::start() {
    thread_ = std::thread([this] { run(); });
}

// The flag is set under the mutex so that run() cannot miss it between testing its condition and
// going to sleep. A second call, such as the destructor's, finds no thread to join.
void StatePublisher::stop() {
    {
        std::lock_guard<std::mutex> lock(mutex_);
        quit_ = true;
    }
    wake_.notify_all();
    if (thread_.joinable()) {
        thread_.join();
    }
}

void StatePublisher::snapshot(const ArmSnapshot& state) {
    {
        std::lock_guard<std::mutex> lock(mutex_);
        newest_ = state;
    }
    wake_.notify_one();
}

void StatePublisher::answer(const Answer& answer) {
    {
        std::lock_guard<std::mutex> lock(mutex_);
        answers_.push_back(answer);
    }
    wake_.notify_one();
}

std::string StatePublisher::lastWriteError() const {
    std::lock_guard<std::mutex> lock(mutex_);
    return writeError_;
}

void StatePublisher::run() {
    for (;;) {
        std::optional<ArmSnapshot> state;
        std::vector<Answer> answers;
        {
            std::unique_lock<std::mutex> lock(mutex_);
            wake_.wait_for(lock, kStatusEvery,
                           [&] { return quit_ || newest_ || !answers_.empty(); });
            if (quit_) {
                return;
            }
            state.swap(newest_);
            newest_.reset();
            answers.assign(answers_.begin(), answers_.end());
            answers_.clear();
        }
        if (state) {
            last_ = std::move(*state);
        }
        // Tested after the queue is emptied, so answers do not pile up while publishing is off.
        if (!publishing_) {
            continue;
        }
        // A wake for an answer or the timer leaves the poll count as it was: 41 to 42 is fresh, 42
        // again sends status only.
        const bool fresh = last_.polls != lastPoll_;
        lastPoll_ = last_.polls;
        try {
            publish(last_, answers, fresh);
        } catch (const std::exception& e) {
            std::lock_guard<std::mutex> lock(mutex_);
            // A failure that repeats with the same text is printed once, not on every poll.
            if (writeError_ != e.what()) {
                std::cerr << "jorvane-serve: " << e.what() << std::endl;
            }
            writeError_ = e.what();
        }
    }
}

void StatePublisher::publish(const ArmSnapshot& state, const std::vector<Answer>& answers,
                             bool fresh) {
    if (fresh) {
        node_.publishJointState(state, settings_.jointNames);
        ++jointStatesPublished_;
        if (state.poseValid) {
            node_.publishToolPose(state, settings_.metresPerUnit, frameId_);
        }
        if (settings_.description != nullptr && transforms_) {
            node_.publishTransforms(state.stamp,
                                    settings_.description->movingTransforms(state.positions));
        }
    }
    for (const Answer& answer : answers) {
        node_.publishStatus(
            statusText(node_.nameSpace(), state, settings_.acceptsCommands, &answer));
    }
    const std::string status =
        statusText(node_.nameSpace(), state, settings_.acceptsCommands, nullptr);
    const Clock::time_point now = Clock::now();
    if (!answers.empty() || status != lastStatus_ || now - lastStatusAt_ >= kStatusEvery) {
        // Each answer sent above already carried this state, so a plain status would repeat it.
        if (answers.empty()) {
            node_.publishStatus(status);
        }
        lastStatus_ = status;
        lastStatusAt_ = now;
    }
}

}  // namespace jorvane::serve
