// A build without the view (cpp-httplib): the service and the tool refuse
// --view and --record with a reason.

#include <stdexcept>

#include "view/StateOutputs.h"

namespace jorvane::view {

struct StateOutputs::Impl {};

StateOutputs::StateOutputs(const ArmGeometry&, const Options& options)
    : impl_(std::make_unique<Impl>()) {
    if (options.viewPort >= 0 || !options.record.empty()) {
        throw std::runtime_error(
            "this build has no view (it was built without cpp-httplib and the tools): "
            "--view and --record are not available");
    }
}

StateOutputs::~StateOutputs() = default;

bool StateOutputs::active() const { return false; }

void StateOutputs::post(const jorvane::ArmState&) {}

void StateOutputs::finish() {}

std::string StateOutputs::viewUrl() const { return ""; }

std::string StateOutputs::viewWarning() const { return ""; }

std::string StateOutputs::title() const { return ""; }

}  // namespace jorvane::view
