/// @file
/// The kinematics models by the name a configuration's modelName gives.
#pragma once

#include <memory>
#include <string>

#include "jorvane/kinematics/OrvaneKinematics.h"

namespace ZVK {

/// A new, unconfigured model for an exact, case-sensitive name: "Orvane5W",
/// "Orvane6W", "Orvane6RG" or "Orvane6RT"; nullptr for any other name.
std::unique_ptr<OrvaneKinematics> makeKinematicsModel(const std::string& name);

}  // namespace ZVK
