// orvane-sim: the virtual arm as a process. Prints the device path on its
// first line (and "view: URL" when it serves the view), then serves until
// SIGINT, SIGTERM or "quit" on standard input. With --replay it serves no
// arm: the view plays a recording instead.

#include <poll.h>
#include <signal.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <exception>
#include <functional>
#include <iostream>
#include <memory>
#include <string>
#include <vector>

#include "jorvane/common/Version.h"
#include "sim/SimOptions.h"
#include "sim/SimViewPart.h"
#include "sim/VirtualArm.h"

namespace {

int stopPipe[2] = {-1, -1};

extern "C" void onSignal(int) {
    const char byte = 1;
    [[maybe_unused]] const ssize_t ignored = ::write(stopPipe[1], &byte, 1);
}

// Reads control lines until a line handler says quit or a signal comes;
// EOF on standard input only stops the reading, not the arm.
void serveControl(bool control, const std::function<bool(const std::string&)>& handleLine) {
    std::string pending;
    bool stdinOpen = control;
    while (true) {
        pollfd fds[2] = {{stopPipe[0], POLLIN, 0}, {STDIN_FILENO, POLLIN, 0}};
        const int ready = ::poll(fds, stdinOpen ? 2 : 1, -1);
        if (ready < 0) {
            if (errno == EINTR) {
                continue;
            }
            return;
        }
        if (fds[0].revents != 0) {
            return;
        }
        if (!stdinOpen || fds[1].revents == 0) {
            continue;
        }
        char buffer[512];
        const ssize_t got = ::read(STDIN_FILENO, buffer, sizeof buffer);
        if (got <= 0) {
            stdinOpen = false;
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

int serveArm(const orvsim::SimOptions& options) {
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
    serveControl(options.control, [&arm](const std::string& line) {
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
    } catch (const std::exception& e) {
        std::cerr << "orvane-sim: " << e.what() << "\n" << orvsim::usage();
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
    struct sigaction action {};
    action.sa_handler = onSignal;
    sigemptyset(&action.sa_mask);
    sigaction(SIGINT, &action, nullptr);
    sigaction(SIGTERM, &action, nullptr);
    signal(SIGPIPE, SIG_IGN);

    try {
        if (!options.replayFile.empty()) {
            orvsim::replayInView(options, [&options] {
                serveControl(options.control,
                             [](const std::string& line) { return line == "quit"; });
            });
            return 0;
        }
        return serveArm(options);
    } catch (const std::exception& e) {
        std::cerr << "orvane-sim: " << e.what() << std::endl;
        return 1;
    }
}
