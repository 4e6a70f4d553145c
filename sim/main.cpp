// orvane-sim: the virtual arm as a process. Prints the device path on its
// first line, then serves until SIGINT, SIGTERM or "quit" on standard input.

#include <poll.h>
#include <signal.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <exception>
#include <iostream>
#include <string>
#include <vector>

#include "jorvane/common/Version.h"
#include "sim/SimOptions.h"
#include "sim/VirtualArm.h"

namespace {

int stopPipe[2] = {-1, -1};

extern "C" void onSignal(int) {
    const char byte = 1;
    [[maybe_unused]] const ssize_t ignored = ::write(stopPipe[1], &byte, 1);
}

// Reads control lines until quit or a signal; EOF on standard input only
// stops the reading, not the arm.
void serveControl(orvsim::VirtualArm& arm, bool control) {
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
            bool quit = false;
            const std::string reply = orvsim::runControlCommand(arm, line, quit);
            if (!reply.empty()) {
                std::cout << reply << std::endl;
            }
            if (quit) {
                return;
            }
        }
    }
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
        orvsim::VirtualArm arm(options.setup);
        for (const orvsim::FaultRule& rule : options.faults) {
            arm.injectFault(rule);
        }
        arm.start();
        std::cout << arm.devicePath() << std::endl;
        serveControl(arm, options.control);
        arm.stop();
    } catch (const std::exception& e) {
        std::cerr << "orvane-sim: " << e.what() << std::endl;
        return 1;
    }
    return 0;
}
