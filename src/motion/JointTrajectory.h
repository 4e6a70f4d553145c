#pragma once

// Joint positions through timed points by cubic Hermite segments: each
// joint's position and slope at every point given, the value between two
// points the cubic that meets both.

#include <cstddef>
#include <vector>

namespace jorvane::motion {

class JointTrajectory {
public:
    // times rising; positions and slopes one row per point, `joints` values a row.
    JointTrajectory(std::vector<double> times, std::vector<double> positions,
                    std::vector<double> slopes, std::size_t joints);

    double duration() const { return times_.back(); }
    // Each joint's position at t (clamped to the points' times) into out.
    void at(double t, double* out) const;

    // Slopes that keep each segment within its two points' values: zero at the
    // first and the last point and where the motion turns back, elsewhere the
    // weighted harmonic mean of the two segments' slopes.
    static std::vector<double> shapePreservingSlopes(const std::vector<double>& times,
                                                     const std::vector<double>& positions,
                                                     std::size_t joints);

private:
    std::vector<double> times_;
    std::vector<double> positions_;
    std::vector<double> slopes_;
    std::size_t joints_;
};

}  // namespace jorvane::motion
