#pragma once

/// @file
/// How a caller ends the library's waits early.

#include <cstdint>
#include <functional>

class CTimer;

/// The library's own names beside the arm's classes.
namespace jorvane {

/// The way out of the library's waits. Every wait loop asks the check between
/// its polls and while it sleeps, so that a Ctrl-C or a remote stop ends a
/// wait within one slice rather than at the end of its time-out. Cancelling
/// sends nothing to the arm: the caller decides what follows (normally a hold).
class CancelCheck {
public:
    /// How often a sleeping wait asks the check.
    static constexpr std::int32_t kSliceMs = 20;

    /// Installs the check; an empty function removes it. Not while a wait runs.
    void set(std::function<bool()> check) { check_ = std::move(check); }
    /// @throw WaitCancelledException when the check returns true
    /// Asks the check once.
    void throwIfCancelled() const;
    /// Sleeps for what is left of period, asking the check every slice.
    /// @throw WaitCancelledException
    void waitForRest(const CTimer& period) const;

private:
    std::function<bool()> check_;
};

}  // namespace jorvane
