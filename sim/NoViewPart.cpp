// orvane-sim without the view library: the virtual arm alone.

#include <stdexcept>

#include "sim/SimViewPart.h"

namespace orvsim {

namespace {

const char* const kBuiltWithoutView =
    "built without the view (JORVANE_SIM_VIEW off): "
    "--view, --record and --replay are not available";

}  // namespace

// Without --view or --record the null result means that there is no watch. Asking for either
// throws, so a recording cannot go missing unnoticed.
std::unique_ptr<ArmWatch> watchArm(const SimOptions& options, const VirtualArm&) {
    if (options.view || !options.recordFile.empty()) {
        throw std::invalid_argument(kBuiltWithoutView);
    }
    return nullptr;
}

// Throws at once, so the callback is not run.
void replayInView(const SimOptions&, const std::function<void()>&) {
    throw std::invalid_argument(kBuiltWithoutView);
}

}  // namespace orvsim
