#pragma once

// The view draws the arm from the library's geometry of it.

#include "jorvane/arm/ArmGeometry.h"
#include "jorvane/arm/CArmControl.h"

namespace jorvane::view {

using jorvane::ArmGeometry;
using jorvane::readArmGeometry;

inline ArmGeometry geometryOfArm(const CArmControl& arm) { return geometryOf(arm); }

}  // namespace jorvane::view
