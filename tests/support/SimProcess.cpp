/*
 * Runs the simulator as a child process and talks to it through two pipes, while its error output
 * goes to a file. The constructor forks and returns without waiting for the sim to be ready, so
 * waitForDevice() comes first and takes the device line; command() then writes a line and reads
 * one back. All reading passes through one buffer, so answers must be fetched in the order they
 * were printed. Ending and reaping the child is left to ChildExit.
 */
#include "support/SimProcess.h"

#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <sstream>
#include <stdexcept>

namespace jorvane_test {

namespace {

using Clock = std::chrono::steady_clock;
using namespace std::chrono_literals;

// The sim's own error lines start so; the first one names the cause.
const std::string kErrorPrefix = "orvane-sim: ";

}  // namespace

SimProcess::SimProcess(const std::string& program, const std::vector<std::string>& args,
                       const std::string& errorFile)
    : errorFile_(errorFile) {
    // Without a file from the caller a temporary one is made, and only that one is deleted by the
    // destructor.
    if (errorFile_.empty()) {
        char name[] = "/tmp/orvane-sim-XXXXXX";
        const int fd = ::mkstemp(name);
        if (fd < 0) {
            throw std::runtime_error("mkstemp failed");
        }
        ::close(fd);
        errorFile_ = name;
        removeErrorFile_ = true;
    }
    // A control line to a sim that has ended must fail the test, not kill it.
    ::signal(SIGPIPE, SIG_IGN);
    int in[2];
    int out[2];
    // Close-on-exec drops the pipe ends from the sim at execv; the copies dup2 makes on its
    // standard streams do not carry the flag and stay open.
    if (::pipe2(in, O_CLOEXEC) != 0) {
        throw std::runtime_error("pipe failed");
    }
    if (::pipe2(out, O_CLOEXEC) != 0) {
        ::close(in[0]);
        ::close(in[1]);
        throw std::runtime_error("pipe failed");
    }
    // execv wants writable strings. The copies are complete before their addresses go into argv,
    // and all of it is built before the fork, so the child allocates nothing for it.
    std::vector<std::string> copy = args;
    std::string name = program;
    std::vector<char*> argv{name.data()};
    for (std::string& a : copy) {
        argv.push_back(a.data());
    }
    argv.push_back(nullptr);
    const pid_t pid = ::fork();
    if (pid == 0) {
        // As from a terminal: a runner started in the background of a
        // script passes SIGINT on ignored, and this process ignores SIGPIPE.
        for (const int signal : {SIGINT, SIGHUP, SIGPIPE}) {
            ::signal(signal, SIG_DFL);
        }
        sigset_t none;
        sigemptyset(&none);
        ::sigprocmask(SIG_SETMASK, &none, nullptr);
        const int err = ::open(errorFile_.c_str(), O_CREAT | O_WRONLY | O_TRUNC, 0644);
        ::dup2(in[0], STDIN_FILENO);
        ::dup2(out[1], STDOUT_FILENO);
        ::dup2(err, STDERR_FILENO);
        ::execv(program.c_str(), argv.data());
        ::_exit(127);
    }
    ::close(in[0]);
    ::close(out[1]);
    toSim_ = in[1];
    fromSim_ = out[0];
    exit_ = ChildExit(pid);
    // A constructor that throws gets no destructor call, so the remaining pipe ends are closed
    // here.
    if (pid < 0) {
        ::close(toSim_);
        ::close(fromSim_);
        throw std::runtime_error("fork failed");
    }
}

SimProcess::~SimProcess() {
    // Comes first, so that the sim is ended while its pipes are still open.
    stop();
    ::close(toSim_);
    ::close(fromSim_);
    if (removeErrorFile_) {
        std::remove(errorFile_.c_str());
    }
}

std::string SimProcess::waitForDevice(std::chrono::milliseconds limit) {
    const std::string line = readLine(limit);
    if (!line.empty() && line[0] == '/') {
        return line;
    }
    // Its error lines are complete once it has ended.
    waitForExit(2s);
    std::istringstream lines(errors());
    std::string cause;
    for (std::string l; std::getline(lines, l);) {
        if (l.rfind(kErrorPrefix, 0) == 0) {
            cause = l.substr(kErrorPrefix.size());
            break;
        }
    }
    // No prefixed error line was found, so the cause tells what came instead: nothing within the
    // limit, or a line that does not start with '/'.
    if (cause.empty()) {
        cause = line.empty() ? "no device within " + std::to_string(limit.count()) + " ms"
                             : "'" + line + "' instead of a device";
    }
    throw std::runtime_error("orvane-sim did not start: " + cause);
}

// An empty result can mean the limit passed, the sim closed its output, or it printed an empty
// line. The limit covers the whole call, however many reads it takes.
std::string SimProcess::readLine(std::chrono::milliseconds limit) {
    const auto end = Clock::now() + limit;
    while (true) {
        const std::size_t at = buffered_.find('\n');
        if (at != std::string::npos) {
            std::string line = buffered_.substr(0, at);
            // One read may bring several lines: of "a\nok\n" the first call returns "a" and leaves
            // "ok\n" for the next, which then needs no poll.
            buffered_.erase(0, at + 1);
            return line;
        }
        const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(end - Clock::now());
        if (left.count() <= 0) {
            return "";
        }
        pollfd p{fromSim_, POLLIN, 0};
        // A timeout or an interrupted poll falls through to the loop, which works out the
        // remaining time afresh.
        if (::poll(&p, 1, static_cast<int>(left.count())) == 1) {
            char chunk[256];
            const ssize_t n = ::read(fromSim_, chunk, sizeof chunk);
            if (n <= 0) {
                return "";
            }
            buffered_.append(chunk, static_cast<std::size_t>(n));
        }
    }
}

std::string SimProcess::command(const std::string& line) {
    const std::string text = line + "\n";
    if (::write(toSim_, text.data(), text.size()) != static_cast<ssize_t>(text.size())) {
        return "";
    }
    return readLine();
}

int SimProcess::terminate(int signal, std::chrono::milliseconds limit) {
    return exit_.signalAndWait(signal, limit);
}

void SimProcess::stop() {
    // -1 means it still runs after SIGTERM; SIGKILL cannot be caught, and terminate() also reaps
    // the child.
    if (terminate(SIGTERM) == -1) {
        terminate(SIGKILL);
    }
}

std::string SimProcess::errors() const {
    // Opened anew on each call, so it gives what the sim has written so far.
    std::ifstream in(errorFile_);
    std::stringstream text;
    text << in.rdbuf();
    return text.str();
}

}  // namespace jorvane_test
