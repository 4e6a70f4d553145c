#pragma once

#include <termios.h>

#include <optional>

namespace jorvane_tool {

// A terminal in the state a full-screen view needs (no echo, keys without
// Enter, the alternate screen, no cursor), put back as it was on every way
// out of the scope. Does nothing when standard input or output is not a
// terminal.
class TerminalGuard {
public:
    TerminalGuard();
    ~TerminalGuard();
    TerminalGuard(const TerminalGuard&) = delete;
    TerminalGuard& operator=(const TerminalGuard&) = delete;

    bool active() const { return saved_.has_value(); }
    // A key pressed since the last call, or 0.
    char pollKey() const;
    void restore();

private:
    std::optional<termios> saved_;
};

}  // namespace jorvane_tool
