/*
 * Ends the tool on SIGINT or SIGTERM, or merely records the signal while the count of live
 * InterruptDeferral objects is above zero.
 */
#include "Interrupt.h"

#include <signal.h>
#include <unistd.h>

#include <atomic>

namespace jorvane_tool {

namespace {

std::atomic<int> deferrals{0};
std::atomic<bool> interruptSeen{false};

// Runs in signal context, so it keeps to atomics, write and _exit. The flag is set first,
// whichever way the signal is then handled.
extern "C" void onInterrupt(int) {
    interruptSeen.store(true);
    if (deferrals.load() == 0) {
        static const char message[] = "\njorvane: interrupted\n";
        [[maybe_unused]] const ssize_t ignored =
            ::write(STDERR_FILENO, message, sizeof message - 1);
        ::_exit(130);
    }
}

}  // namespace

void installInterruptHandler() {
    struct sigaction action {};
    action.sa_handler = onInterrupt;
    sigemptyset(&action.sa_mask);
    sigaction(SIGINT, &action, nullptr);
    sigaction(SIGTERM, &action, nullptr);
}

bool interrupted() { return interruptSeen.load(); }

InterruptDeferral::InterruptDeferral() { ++deferrals; }
InterruptDeferral::~InterruptDeferral() { --deferrals; }

}  // namespace jorvane_tool
