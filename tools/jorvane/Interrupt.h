#pragma once

namespace jorvane_tool {

// Ctrl-C. Outside a deferral the tool ends at once with status 130 (nothing
// is moving then). Inside one, Ctrl-C only raises a flag: the code running
// asks interrupted() and stops the arm in its own way.
void installInterruptHandler();
bool interrupted();

class InterruptDeferral {
public:
    InterruptDeferral();
    ~InterruptDeferral();
    InterruptDeferral(const InterruptDeferral&) = delete;
    InterruptDeferral& operator=(const InterruptDeferral&) = delete;
};

}  // namespace jorvane_tool
