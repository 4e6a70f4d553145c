#pragma once

// The monitor's loop, whatever feeds it: the tool's own session over a port,
// or a service's states (--node).

#include <memory>
#include <string>
#include <vector>

#include "MonitorPoller.h"
#include "jorvane/arm/ArmGeometry.h"
#include "view/StateOutputs.h"

namespace jorvane_tool {

// What monitor was given.
struct MonitorOptions {
    double rate = 0.0;  // refreshes a second at most; 0: as fast as the line goes
    long count = 0;     // stop after this many refreshes; 0: until q or Ctrl-C
    int viewPort = -1;  // --view [PORT]: 0 any free port; -1 no view
    std::string viewAddress = "127.0.0.1";
    std::string record;  // --record FILE
};

// The browser view and the recording, set up before the line opens so that
// a path or a port that does not work sends nothing; the view's address is
// said on standard error. @throw UsageError
std::unique_ptr<jorvane::view::StateOutputs> monitorOutputs(const MonitorOptions& options,
                                                            const jorvane::ArmGeometry& geometry);

// Refreshes until q, Ctrl-C, the count or a reader of the pipe that has
// gone: the table on a terminal, a line a refresh elsewhere. Returns the
// exit status.
int runMonitor(MonitorPoller& poller, jorvane::view::StateOutputs& outputs,
               const MonitorOptions& options, const std::string& title,
               const jorvane::ArmGeometry& geometry, const std::vector<int>& sensorIds);

}  // namespace jorvane_tool
