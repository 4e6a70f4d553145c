#pragma once

#include "jorvane/common/Exception.h"

namespace ZVK {

/// An inverse kinematics found no admissible solution for the target.
class NoSolutionException : public Exception {
public:
    NoSolutionException() : Exception("No solution found", -60) {}
};

}  // namespace ZVK
