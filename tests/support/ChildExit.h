#pragma once

// The end of a child process, waited for with a limit and reaped: the one
// place the C++ tests' launchers (SimProcess, the DDS node's ChildProcess)
// wait for their children.

#include <signal.h>
#include <sys/types.h>
#include <sys/wait.h>

#include <chrono>
#include <optional>
#include <thread>

namespace jorvane_test {

class ChildExit {
public:
    ChildExit() = default;
    explicit ChildExit(pid_t pid) : pid_(pid) {}

    pid_t pid() const { return pid_; }

    // True once it has ended; reaps it then.
    bool ended() {
        if (pid_ <= 0 || code_) {
            return true;
        }
        int status = 0;
        if (::waitpid(pid_, &status, WNOHANG) != pid_) {
            return false;
        }
        code_ = WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status);
        return true;
    }

    // Waits at most limit: its exit code (128 + signal for a death by
    // signal), or nothing while it runs.
    std::optional<int> waitFor(std::chrono::milliseconds limit) {
        const auto end = std::chrono::steady_clock::now() + limit;
        while (!ended() && std::chrono::steady_clock::now() < end) {
            std::this_thread::sleep_for(std::chrono::milliseconds(5));
        }
        return code_;
    }

    // Sends the signal unless it has ended, then waits as waitFor: -1 while
    // it still runs.
    int signalAndWait(int signal, std::chrono::milliseconds limit) {
        if (!ended()) {
            ::kill(pid_, signal);
        }
        return waitFor(limit).value_or(-1);
    }

private:
    pid_t pid_ = -1;
    std::optional<int> code_;
};

}  // namespace jorvane_test
