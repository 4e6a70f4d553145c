/*
 * Switches the terminal to a full-screen view with single keys and back again. saved_ ties the
 * methods together: the constructor fills it only after the new settings took effect, and while it
 * is empty restore() and pollKey() do nothing. restore() empties it, so an early call followed by
 * the destructor leaves the view once.
 */
#include "TerminalGuard.h"

#include <poll.h>
#include <unistd.h>

#include <cstdio>

namespace jorvane_tool {

namespace {

constexpr const char* kEnterView = "\x1b[?1049h\x1b[?25l\x1b[H\x1b[2J";
constexpr const char* kLeaveView = "\x1b[?25h\x1b[?1049l";

}  // namespace

TerminalGuard::TerminalGuard() {
    if (::isatty(STDIN_FILENO) == 0 || ::isatty(STDOUT_FILENO) == 0) {
        return;
    }
    termios settings{};
    if (::tcgetattr(STDIN_FILENO, &settings) != 0) {
        return;
    }
    termios raw = settings;
    // Keys arrive one by one without echo; Ctrl-C still raises SIGINT.
    raw.c_lflag &= static_cast<tcflag_t>(~(ICANON | ECHO));
    // With both at 0 a read returns at once, even when no key is waiting.
    raw.c_cc[VMIN] = 0;
    raw.c_cc[VTIME] = 0;
    if (::tcsetattr(STDIN_FILENO, TCSANOW, &raw) != 0) {
        return;
    }
    saved_ = settings;
    std::fputs(kEnterView, stdout);
    std::fflush(stdout);
}

TerminalGuard::~TerminalGuard() { restore(); }

void TerminalGuard::restore() {
    if (!saved_) {
        return;
    }
    std::fputs(kLeaveView, stdout);
    std::fflush(stdout);
    ::tcsetattr(STDIN_FILENO, TCSANOW, &*saved_);
    saved_.reset();
}

char TerminalGuard::pollKey() const {
    if (!saved_) {
        return 0;
    }
    // A timeout of 0 only looks: the caller's loop is not held up when no key is there.
    pollfd ready{STDIN_FILENO, POLLIN, 0};
    if (::poll(&ready, 1, 0) <= 0 || (ready.revents & POLLIN) == 0) {
        return 0;
    }
    char key = 0;
    return ::read(STDIN_FILENO, &key, 1) == 1 ? key : 0;
}

}  // namespace jorvane_tool
