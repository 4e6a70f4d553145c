#pragma once

#include <functional>
#include <string>

#include "MonitorPoller.h"

namespace jorvane_tool {

// What monitor was given.
struct MonitorOptions {
    double rate = 0.0;  // refreshes a second at most; 0: as fast as the line goes
    long count = 0;     // stop after this many refreshes; 0: until q or Ctrl-C
    int viewPort = -1;  // --view [PORT]: 0 any free port; -1 no view
    std::string viewAddress = "127.0.0.1";
    std::string record;  // --record FILE
};

// The table a terminal shows, and the one line a refresh on a pipe.
std::string tableOf(const MonitorPoller& poller, const std::string& title);
std::string lineOf(const MonitorPoller& poller, double seconds);

// What one monitor run does at each step, wherever its readings come from.
struct MonitorSteps {
    std::function<void()> refresh;       // fills the poller; may throw
    std::function<void(double)> update;  // the view and the recording, seconds since start
    std::function<void(double)> finish;  // once, after the last refresh
};

// Refreshes until q, Ctrl-C, the count or a reader of the pipe that has
// gone; the table on a terminal, a line a refresh elsewhere. Returns the
// exit status.
int runMonitor(MonitorPoller& poller, const MonitorOptions& options, const std::string& title,
               const std::string& outputsLine, const MonitorSteps& steps);

}  // namespace jorvane_tool
