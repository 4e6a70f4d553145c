/*
 * Builds the JSON text of a status message from a snapshot and, optionally, one answer.
 */
#include "StatusText.h"

#include <nlohmann/json.hpp>

namespace jorvane::serve {

std::string statusText(const std::string& name, const ArmSnapshot& state, bool acceptsCommands,
                       const Answer* answer) {
    // The ordered type keeps the keys as listed here. The text holds no time or counter, so an
    // unchanged state gives an identical string, which StatePublisher compares to detect a change.
    nlohmann::ordered_json status{{"name", name},
                                  {"calibrated", state.calibrated},
                                  {"moving", state.moving},
                                  {"line_healthy", state.lineHealthy},
                                  {"last_error", state.lastError},
                                  {"accepts_commands", acceptsCommands},
                                  {"moving_by", state.movingBy}};
    // Without an answer the key is left out, not written as null.
    if (answer != nullptr) {
        status["answer"] = {{"command", answer->command},
                            {"id", answer->id},
                            {"result", answer->result},
                            {"reason", answer->reason}};
    }
    // Arm messages are not guaranteed UTF-8: replace what is not, never throw.
    return status.dump(-1, ' ', false, nlohmann::json::error_handler_t::replace);
}

}  // namespace jorvane::serve
