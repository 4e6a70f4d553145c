#pragma once

#include <array>
#include <cstdint>
#include <memory>
#include <vector>

#include "view/ArmGeometry.h"

namespace ZVK {
class OrvaneKinematics;
}

namespace jorvane::view {

struct Point3 {
    double x = 0.0;
    double y = 0.0;
    double z = 0.0;
};

// The arm drawn as a chain of points in the base frame (the kinematics
// models' frame: origin where the shoulder axis meets the base axis, z up).
struct ArmSkeleton {
    // Foot of the base, shoulder, elbow, wrist, ... and the tool point last.
    std::vector<Point3> points;
    Point3 toolDirection{0.0, 0.0, 1.0};  // unit, along the last segment, out of the tool
    Point3 jawDirection{1.0, 0.0, 0.0};   // unit, across toolDirection: the jaws open along it
};

// The skeleton of the named model at the motors' counts; an unknown model
// or too few counts gives the base alone.
ArmSkeleton armSkeleton(const ArmGeometry& geometry, const std::vector<std::int32_t>& counts);

// The library's forward kinematics of the configured model, for tool paths.
class ToolPointModel {
public:
    // @throw std::invalid_argument for a model name the library has no model for
    explicit ToolPointModel(const ArmGeometry& geometry);
    ~ToolPointModel();
    ToolPointModel(const ToolPointModel&) = delete;
    ToolPointModel& operator=(const ToolPointModel&) = delete;

    // x, y, z of the tool point. @throw std::invalid_argument for too few counts
    std::array<double, 3> toolPoint(const std::vector<std::int32_t>& counts) const;

private:
    std::unique_ptr<ZVK::OrvaneKinematics> model_;
    int motors_ = 0;
};

}  // namespace jorvane::view
