#pragma once

// The six-motor inverse kinematics as first written, step by step: eight
// candidate records solved in full, then filtered, then the nearest chosen.
// Kept apart from the library as the oracle its faster solves must agree
// with to the encoder count. Not for use outside the tests.

#include <cstdint>
#include <vector>

#include "jorvane/kinematics/JointParameters.h"

namespace refik {

// Each fills out (six targets) and returns true, or returns false where no
// admissible solution exists (out untouched).
bool inverse6W(const std::vector<double>& segments, const std::vector<ZVK::JointParameters>& joints,
               const std::vector<double>& pose, const std::vector<std::int32_t>& present,
               std::vector<std::int32_t>& out);
bool inverse6RG(const std::vector<double>& segments,
                const std::vector<ZVK::JointParameters>& joints, const std::vector<double>& pose,
                const std::vector<std::int32_t>& present, std::vector<std::int32_t>& out);
bool inverse6RT(const std::vector<double>& segments,
                const std::vector<ZVK::JointParameters>& joints, const std::vector<double>& pose,
                const std::vector<std::int32_t>& present, std::vector<std::int32_t>& out);

}  // namespace refik
