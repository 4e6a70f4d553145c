#pragma once

#include <string>

#include "ArmState.h"

namespace jorvane::serve {

// The text of one status message: a JSON object with the node's name and the
// arm's state, and with "answer" when it answers a command:
// {"name":"arm1","calibrated":true,"moving":false,"line_healthy":true,
//  "last_error":"","accepts_commands":true,"moving_by":"",
//  "answer":{"command":"joint_target","id":"17.000000250","result":"reached","reason":""}}
std::string statusText(const std::string& name, const ArmSnapshot& state, bool acceptsCommands,
                       const Answer* answer);

}  // namespace jorvane::serve
