// orvane-sim: the virtual arm as a process. Prints the device path on its
// first line (and "view: URL" when it serves the view), then serves until
// SIGINT, SIGTERM, SIGHUP or "quit" on its control channel, and removes its
// link. With --replay it serves no arm: the view plays a recording instead.
//
// The control channel is standard input when that is a pipe or a file, and a
// terminal only while orvane-sim is that terminal's foreground job: a
// background job that reads its terminal is stopped ("Stopped (tty input)"),
// and a stopped virtual arm answers nothing, not even SIGTERM until SIGCONT.

#include <poll.h>
#include <signal.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <exception>
#include <functional>
#include <iostream>
#include <memory>
#include <stdexcept>
#include <string>
#include <vector>

#include "jorvane/common/Version.h"
#include "sim/SimOptions.h"
#include "sim/SimViewPart.h"
#include "sim/VirtualArm.h"

namespace {

// How often a terminal's foreground job is asked again while it is not this
// one: `fg` hands the terminal over without telling the job.
constexpr int kTerminalRecheckMs = 200;

// Carries the stop request from the signal handler to serveControl(): the handler writes to end 1
// and the poll loop watches end 0. The byte is never read back, so a signal that comes before the
// loop starts still ends it at its first poll.
int stopPipe[2] = {-1, -1};

// Only writes a byte, because write() is async-signal-safe while streams and locks are not. A
// failed write has nowhere to be reported from here.
extern "C" void onSignal(int) {
    const char byte = 1;
    [[maybe_unused]] const ssize_t ignored = ::write(stopPipe[1], &byte, 1);
}

// A signal that ends the serving; one that was ignored at the start (nohup,
// a script's background job) stays ignored when keepIgnored.
void stopOn(int signal, bool keepIgnored) {
    struct sigaction before {};
    sigaction(signal, nullptr, &before);
    if (keepIgnored && before.sa_handler == SIG_IGN) {
        return;
    }
    struct sigaction action {};
    action.sa_handler = onSignal;
    sigemptyset(&action.sa_mask);
    sigaction(signal, &action, nullptr);
}

enum class ControlInput { kNone, kStream, kTerminal };

ControlInput controlInput(bool wanted) {
    if (!wanted) {
        return ControlInput::kNone;
    }
    return ::isatty(STDIN_FILENO) ? ControlInput::kTerminal : ControlInput::kStream;
}

// False as well for a terminal that is not this process's controlling one.
bool inForeground() {
    const pid_t foreground = ::tcgetpgrp(STDIN_FILENO);
    return foreground != -1 && foreground == ::getpgrp();
}

// Reads control lines until a line handler says quit or a signal comes;
// EOF on standard input only stops the reading, not the arm.
void serveControl(ControlInput input, const std::function<bool(const std::string&)>& handleLine) {
    const bool terminal = input == ControlInput::kTerminal;
    bool open = input != ControlInput::kNone;
    std::string pending;
    while (true) {
        const bool reading = open && (!terminal || inForeground());
        pollfd fds[2] = {{stopPipe[0], POLLIN, 0}, {STDIN_FILENO, POLLIN, 0}};
        const int ready = ::poll(fds, reading ? 2 : 1, open && terminal ? kTerminalRecheckMs : -1);
        if (ready < 0) {
            if (errno == EINTR) {
                continue;
            }
            return;
        }
        if (fds[0].revents != 0) {
            return;
        }
        if (!reading || fds[1].revents == 0) {
            continue;
        }
        char buffer[512];
        const ssize_t got = ::read(STDIN_FILENO, buffer, sizeof buffer);
        if (got < 0 && (errno == EINTR || errno == EAGAIN)) {
            continue;
        }
        // EIO: sent to the background between the look and the read (with
        // SIGTTIN ignored the read fails instead of stopping the process).
        if (got < 0 && errno == EIO && terminal && !inForeground()) {
            continue;
        }
        if (got <= 0) {
            open = false;
            continue;
        }
        pending.append(buffer, static_cast<std::size_t>(got));
        std::size_t end;
        while ((end = pending.find('\n')) != std::string::npos) {
            const std::string line = pending.substr(0, end);
            pending.erase(0, end + 1);
            if (handleLine(line)) {
                return;
            }
        }
    }
}

int serveArm(const orvsim::SimOptions& options, ControlInput input) {
    orvsim::VirtualArm arm(options.setup);
    for (const orvsim::FaultRule& rule : options.faults) {
        arm.injectFault(rule);
    }
    const std::unique_ptr<orvsim::ArmWatch> watch = orvsim::watchArm(options, arm);
    arm.start();
    std::cout << arm.devicePath() << std::endl;
    if (watch) {
        const std::string url = watch->viewUrl();
        if (!url.empty()) {
            std::cout << "view: " << url << std::endl;
        }
        watch->start();
    }
    serveControl(input, [&arm](const std::string& line) {
        bool quit = false;
        const std::string reply = orvsim::runControlCommand(arm, line, quit);
        if (!reply.empty()) {
            std::cout << reply << std::endl;
        }
        return quit;
    });
    if (watch) {
        watch->stop();
    }
    arm.stop();
    return 0;
}

}  // namespace

int main(int argc, char** argv) {
    orvsim::SimOptions options;
    try {
        options = orvsim::parseOptions(std::vector<std::string>(argv + 1, argv + argc));
    } catch (const std::invalid_argument& e) {
        std::cerr << "orvane-sim: " << e.what() << "\n" << orvsim::usage();
        return 2;
    } catch (const std::exception& e) {
        // A configuration that cannot be read: the flags were right.
        std::cerr << "orvane-sim: " << e.what() << std::endl;
        return 2;
    }
    if (options.help) {
        std::cout << orvsim::usage();
        return 0;
    }
    if (options.version) {
        std::cout << "orvane-sim " << jorvane::kVersion << "\n";
        return 0;
    }
    if (options.trace) {
        options.setup.trace = [](const std::string& line) { std::cerr << line << std::endl; };
    }
    if (::pipe(stopPipe) != 0) {
        std::perror("orvane-sim: pipe");
        return 1;
    }
    stopOn(SIGTERM, false);
    stopOn(SIGINT, true);
    stopOn(SIGHUP, true);
    signal(SIGPIPE, SIG_IGN);
    // Never stopped for the terminal: a background read fails instead, and
    // the device line may still be printed.
    signal(SIGTTIN, SIG_IGN);
    signal(SIGTTOU, SIG_IGN);
    const ControlInput input = controlInput(options.control);

    try {
        if (!options.replayFile.empty()) {
            orvsim::replayInView(options, [input] {
                serveControl(input, [](const std::string& line) { return line == "quit"; });
            });
            return 0;
        }
        return serveArm(options, input);
    } catch (const std::exception& e) {
        std::cerr << "orvane-sim: " << e.what() << std::endl;
        return 1;
    }
}
