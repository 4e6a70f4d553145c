#pragma once

// orvane-sim as a child process, started and stopped the one way every C++
// test and bench does it: its control channel on a pipe, its standard
// error in a file, ready once it has printed its device.

#include <sys/types.h>

#include <chrono>
#include <optional>
#include <string>
#include <vector>

#include "support/ChildExit.h"

namespace jorvane_test {

class SimProcess {
public:
    // Starts program with args; its standard error goes to errorFile (a
    // temporary file, removed again, when empty). @throw std::runtime_error
    SimProcess(const std::string& program, const std::vector<std::string>& args,
               const std::string& errorFile = "");
    // Stops it as stop() does.
    ~SimProcess();
    SimProcess(const SimProcess&) = delete;
    SimProcess& operator=(const SimProcess&) = delete;

    // The device it serves: its first line of output.
    // @throw std::runtime_error with the sim's own first error line when it
    //        ends or prints nothing within limit
    std::string waitForDevice(std::chrono::milliseconds limit = std::chrono::seconds(10));

    // One line of standard output, or "" when none comes within limit.
    std::string readLine(std::chrono::milliseconds limit = std::chrono::seconds(2));
    // Sends one control line and returns the first line of the reply.
    std::string command(const std::string& line);

    // Sends the signal (unless it has ended) and waits at most limit: the
    // exit code (128 + signal for a death by signal), or -1 while it runs.
    int terminate(int signal, std::chrono::milliseconds limit = std::chrono::seconds(5));
    // SIGTERM, so that it removes its link; SIGKILL when that is not enough.
    void stop();
    std::optional<int> waitForExit(std::chrono::milliseconds limit) { return exit_.waitFor(limit); }
    bool running() { return !exit_.ended(); }

    // Its standard error so far.
    std::string errors() const;
    pid_t pid() const { return exit_.pid(); }

private:
    ChildExit exit_;
    int toSim_ = -1;
    int fromSim_ = -1;
    std::string buffered_;
    std::string errorFile_;
    bool removeErrorFile_ = false;
};

}  // namespace jorvane_test
