#pragma once

#include <memory>
#include <string>

#include "jorvane/arm/ArmGeometry.h"
#include "jorvane/arm/ArmState.h"

namespace jorvane::view {

// The live view and the recording, fed with the session's states from
// wherever they come (the tool's own session, jorvane-serve's, or a
// service's states as its client receives them). post() only queues: a
// thread of its own writes the file and hands the view its state, so the
// poller never waits for a disk or a page.
class StateOutputs {
public:
    struct Options {
        std::string source;  // what feeds the view: "jorvane monitor", "jorvane-serve"
        int viewPort = -1;   // -1: no view; 0: any free port
        std::string viewAddress = "127.0.0.1";
        std::string record;  // "": no recording
    };

    // Starts the view and creates the recording.
    // @throw std::runtime_error for a recording that cannot be written, a
    //        view that cannot be served, or either in a build without the view
    StateOutputs(const ArmGeometry& geometry, const Options& options);
    ~StateOutputs();  // finish()
    StateOutputs(const StateOutputs&) = delete;
    StateOutputs& operator=(const StateOutputs&) = delete;

    bool active() const;
    // Any thread, at once.
    void post(const jorvane::ArmState& state);
    // Writes what is queued and the newest state as the recording's last
    // line (where the arm stands), then stops the view.
    void finish();

    // "http://127.0.0.1:PORT/", "" without the view.
    std::string viewUrl() const;
    // The view's address warning, "" on loopback.
    std::string viewWarning() const;
    // "   view URL   recording PATH" for a title line; "" without either.
    std::string title() const;

private:
    struct Impl;
    std::unique_ptr<Impl> impl_;
};

}  // namespace jorvane::view
