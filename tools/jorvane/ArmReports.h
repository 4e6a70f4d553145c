#pragma once

// What the subcommands print, from readings wherever they were made (the
// line, or a service's): one output whether the tool holds the line or goes
// through jorvane-serve.

#include <array>
#include <chrono>
#include <cstdint>
#include <string>
#include <vector>

#include "jorvane/arm/CArmControl.h"

namespace jorvane_tool {

// The arm describes the motors (slave IDs, conversions, the gripper);
// encoders are their positions, one a motor.
void printPositions(const CArmControl& arm, const std::vector<std::int32_t>& encoders, bool json);
// One set of readings a sensor controller of the arm.
void printSensors(const COrvBase& base, const std::vector<std::vector<std::int16_t>>& readings,
                  bool json);
// x, y, z in the configuration's unit, angles in radians; printed in degrees.
void printPose(const std::array<double, 6>& pose, bool json);

// Calibration's lines: each with the time since the start.
class CalibrationReport {
public:
    explicit CalibrationReport(const COrvBase& base);
    // The question asked on a terminal; false: nothing moves.
    static bool confirmed();
    // Every motor, waiting for its turn.
    void waiting() const;
    void step(int motor, CArmControl::CalibrationStep step) const;
    // Where each motor stands once calibrated; calibrated[i] false for a
    // motor whose order is no step.
    void done(const std::vector<std::int32_t>& positions,
              const std::vector<bool>& calibrated) const;

private:
    void say(int motor, const std::string& what) const;

    const COrvBase& base_;
    std::chrono::steady_clock::time_point start_;
};

}  // namespace jorvane_tool
