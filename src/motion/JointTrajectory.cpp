/*
 * Evaluates a joint motion as a cubic between neighbouring points, and works out slopes for points
 * that come without one. Positions and slopes lie row by row, so joint j of point k sits at k *
 * joints + j in both. shapePreservingSlopes needs no object, so a caller can fill in slopes before
 * constructing the trajectory that at() reads.
 */
#include "motion/JointTrajectory.h"

#include <algorithm>
#include <utility>

namespace jorvane::motion {

JointTrajectory::JointTrajectory(std::vector<double> times, std::vector<double> positions,
                                 std::vector<double> slopes, std::size_t joints)
    : times_(std::move(times)),
      positions_(std::move(positions)),
      slopes_(std::move(slopes)),
      joints_(joints) {}

void JointTrajectory::at(double t, double* out) const {
    const std::size_t last = times_.size() - 1;
    if (last == 0 || t <= times_.front()) {
        std::copy_n(positions_.begin(), joints_, out);
        return;
    }
    if (t >= times_.back()) {
        std::copy_n(positions_.begin() + static_cast<std::ptrdiff_t>(last * joints_), joints_, out);
        return;
    }
    // The last point at or before t. The returns above leave t strictly inside the range, so k + 1
    // is still a point.
    const std::size_t k = static_cast<std::size_t>(
                              std::upper_bound(times_.begin(), times_.end(), t) - times_.begin()) -
                          1;
    const double h = times_[k + 1] - times_[k];
    const double s = (t - times_[k]) / h;
    const double s2 = s * s;
    const double s3 = s2 * s;
    const double h00 = 2 * s3 - 3 * s2 + 1;
    const double h10 = s3 - 2 * s2 + s;
    const double h01 = -2 * s3 + 3 * s2;
    const double h11 = s3 - s2;
    for (std::size_t j = 0; j < joints_; ++j) {
        const std::size_t a = k * joints_ + j;
        const std::size_t b = a + joints_;
        // Slopes are per unit of time while s runs from 0 to 1, hence the factor h.
        out[j] =
            h00 * positions_[a] + h10 * h * slopes_[a] + h01 * positions_[b] + h11 * h * slopes_[b];
    }
}

std::vector<double> JointTrajectory::shapePreservingSlopes(const std::vector<double>& times,
                                                           const std::vector<double>& positions,
                                                           std::size_t joints) {
    const std::size_t n = times.size();
    std::vector<double> slopes(n * joints, 0.0);
    for (std::size_t k = 1; k + 1 < n; ++k) {
        const double h0 = times[k] - times[k - 1];
        const double h1 = times[k + 1] - times[k];
        for (std::size_t j = 0; j < joints; ++j) {
            const double d0 = (positions[k * joints + j] - positions[(k - 1) * joints + j]) / h0;
            const double d1 = (positions[(k + 1) * joints + j] - positions[k * joints + j]) / h1;
            // Also catches a flat side, whose zero would be a divisor below.
            if (d0 * d1 <= 0) {
                continue;
            }
            // The shorter side weighs more. With h0 = h1 = 1, d0 = 1 and d1 = 3 the slope is 6 /
            // (3 + 1) = 1.5, below the plain mean of 2.
            const double w0 = 2 * h1 + h0;
            const double w1 = h1 + 2 * h0;
            slopes[k * joints + j] = (w0 + w1) / (w0 / d0 + w1 / d1);
        }
    }
    return slopes;
}

}  // namespace jorvane::motion
