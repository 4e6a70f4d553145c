#pragma once

#include <string>

#include "jorvane/common/Exception.h"

namespace ZVK {

/// The configuration's model name selects no kinematics model, so there is
/// no pose and no Cartesian move; joint moves still work.
class NoKinematicsModelException : public Exception {
public:
    /// Error -61: `"No kinematics model for model name '<name>'"`.
    explicit NoKinematicsModelException(const std::string& modelName)
        : Exception("No kinematics model for model name '" + modelName + "'", -61) {}
};

}  // namespace ZVK
