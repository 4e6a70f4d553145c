#pragma once

// The four models on their reference arms, for tests that run alike over all.

#include <cmath>
#include <functional>
#include <memory>
#include <ostream>
#include <string>
#include <vector>

#include "jorvane/kinematics/OrvaneKinematics5W.h"
#include "jorvane/kinematics/OrvaneKinematics6RG.h"
#include "jorvane/kinematics/OrvaneKinematics6RT.h"
#include "jorvane/kinematics/OrvaneKinematics6W.h"
#include "kinematics/ReferenceArms.h"

namespace refarm {

struct ModelUnderTest {
    std::string name;
    std::function<std::unique_ptr<ZVK::OrvaneKinematics>()> create;
    ReferenceArm arm;
    std::size_t motors;        // targets written
    std::size_t motorsSolved;  // targets the geometry decides; the rest are copied
    bool reportsDirection;     // phi and theta describe the tool direction
    bool solvesPhi;            // the inverse reads phi (Orvane6W's takes it from x and y)
    bool solvesPsi;
};

inline void PrintTo(const ModelUnderTest& m, std::ostream* os) { *os << m.name; }

template <class Model>
std::function<std::unique_ptr<ZVK::OrvaneKinematics>()> factory() {
    return [] { return std::make_unique<Model>(); };
}

inline std::vector<ModelUnderTest> allModels() {
    return {
        {"Orvane5W", factory<ZVK::OrvaneKinematics5W>(), fiveMotorArm(), 5, 3, false, false, false},
        {"Orvane5WLongForearm", factory<ZVK::OrvaneKinematics5W>(), fiveMotorLongForearmArm(), 5, 3,
         false, false, false},
        {"Orvane6W", factory<ZVK::OrvaneKinematics6W>(), sixMotorArm(), 6, 5, true, false, true},
        {"Orvane6RG", factory<ZVK::OrvaneKinematics6RG>(), sixMotorArm(), 6, 5, true, true, false},
        {"Orvane6RT", factory<ZVK::OrvaneKinematics6RT>(), sixMotorArm(), 6, 6, true, true, true}};
}

// Direction of the tool for Euler angles phi and theta.
inline std::vector<double> toolDirection(double phi, double theta) {
    return {std::sin(phi) * std::sin(theta), -std::cos(phi) * std::sin(theta), std::cos(theta)};
}

}  // namespace refarm
