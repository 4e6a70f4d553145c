#pragma once

#include <stdexcept>

namespace jorvane_tool {

// A mistake in how the tool was called, found before the line was opened;
// exit status 2.
class UsageError : public std::runtime_error {
public:
    using std::runtime_error::runtime_error;
};

// The configuration cannot be used (its problems already printed), found
// before the line was opened; exit status 2.
class ConfigRejected : public std::runtime_error {
public:
    using std::runtime_error::runtime_error;
};

// The arm failed, or refused what was asked once it was asked, in a way the
// tool has put into words; exit status 1.
class ArmFailure : public std::runtime_error {
public:
    using std::runtime_error::runtime_error;
};

// The session's poller found the line gone; what() is the library's account
// of it. Exit status 1.
class LineLost : public std::runtime_error {
public:
    using std::runtime_error::runtime_error;
};

}  // namespace jorvane_tool
