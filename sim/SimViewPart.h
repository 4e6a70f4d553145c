#pragma once

// The live view, the recording and the replay: the part of orvane-sim that
// needs the view library. A build without the view (JORVANE_SIM_VIEW off)
// links NoViewPart.cpp instead, which refuses them and says why.

#include <functional>
#include <memory>
#include <string>

#include "sim/SimOptions.h"
#include "sim/VirtualArm.h"

namespace orvsim {

// Hands the served arm's state to the view and the recording while it runs.
class ArmWatch {
public:
    virtual ~ArmWatch() = default;
    // Where the view is served; empty when there is only a recording.
    virtual std::string viewUrl() const = 0;
    virtual void start() = 0;
    // Then takes a last sample, so the recording ends where the arm is.
    virtual void stop() = 0;
};

// What --view and --record ask for; nullptr for neither.
// @throw std::invalid_argument when orvane-sim was built without the view;
//        the view's and the recorder's errors
std::unique_ptr<ArmWatch> watchArm(const SimOptions& options, const VirtualArm& arm);

// Plays --replay in the view while untilQuit runs (the control channel).
// @throw std::invalid_argument when orvane-sim was built without the view
void replayInView(const SimOptions& options, const std::function<void()>& untilQuit);

}  // namespace orvsim
