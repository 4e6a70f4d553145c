/// @file
/// The kinematics models by the name a configuration's modelName gives.
#pragma once

#include <array>
#include <memory>
#include <string>

#include "jorvane/kinematics/OrvaneKinematics.h"

namespace ZVK {

/// The model names a configuration's modelName may give, exactly so.
///@{
inline constexpr const char* kOrvane5W = "Orvane5W";
inline constexpr const char* kOrvane6W = "Orvane6W";
inline constexpr const char* kOrvane6RG = "Orvane6RG";
inline constexpr const char* kOrvane6RT = "Orvane6RT";
///@}
/// The four names.
inline constexpr std::array<const char*, 4> kModelNames{kOrvane6RG, kOrvane6RT, kOrvane6W,
                                                        kOrvane5W};

/// A new, unconfigured model for an exact, case-sensitive name: "Orvane5W",
/// "Orvane6W", "Orvane6RG" or "Orvane6RT"; nullptr for any other name.
std::unique_ptr<OrvaneKinematics> makeKinematicsModel(const std::string& name);

}  // namespace ZVK
