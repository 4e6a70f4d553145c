#pragma once

#include <cstdint>
#include <vector>

namespace ZVK {

/// One candidate solution of an inverse kinematics. Each model states the
/// convention its angles are held in; fields a model does not use stay zero.
struct JointAngleSet {
    double angle1 = 0.0;       ///< joint 1, radians
    double angle2 = 0.0;       ///< joint 2, radians
    double angle3 = 0.0;       ///< joint 3, radians
    double angle4 = 0.0;       ///< joint 4, radians
    double angle5 = 0.0;       ///< joint 5, radians
    double wristPitch = 0.0;   ///< sum of the geometric angles of joints 2 to 4
    double wristRadial = 0.0;  ///< signed horizontal distance of the wrist point along angle1
    double wristHeight = 0.0;  ///< height of the wrist point
    double elbowCosine = 0.0;  ///< cosine of the interior angle at the elbow
};

/// The same with the tool's own turn (joint 6) after angle5.
struct JointAngleSet6 {
    double angle1 = 0.0;       ///< joint 1, radians
    double angle2 = 0.0;       ///< joint 2, radians
    double angle3 = 0.0;       ///< joint 3, radians
    double angle4 = 0.0;       ///< joint 4, radians
    double angle5 = 0.0;       ///< joint 5, radians
    double angle6 = 0.0;       ///< joint 6, the tool's turn, radians
    double wristPitch = 0.0;   ///< as in JointAngleSet
    double wristRadial = 0.0;  ///< as in JointAngleSet
    double wristHeight = 0.0;  ///< as in JointAngleSet
    double elbowCosine = 0.0;  ///< as in JointAngleSet
};

/// v - 2 pi floor(v / 2 pi): a value in [0, 2 pi).
double normalizeAngle(double v);

/// Direction of (x, y) in [0, 2 pi); the origin gives pi/2.
double polarAngle(double x, double y);

/// The angle whose cosine is c and whose sine is s, as the cosine candidate
/// (in [-pi, pi]) that agrees with a sine candidate within tolerance; 0 when
/// none agrees. A c or s outside [-1, 1] by rounding alone counts as +-1.
double angleFromCosSin(double c, double s, double tolerance);

/// The first of the candidates nearest to the present positions, comparing as
/// many motors as the shorter vector holds.
/// @throw NoSolutionException when no candidate lies nearer than 1,000,000
///        counts (which includes an empty list)
std::vector<std::int32_t> nearestCandidate(const std::vector<std::vector<std::int32_t>>& candidates,
                                           const std::vector<std::int32_t>& currentEncoders);

/// A cosine or sine that leaves [-1, 1] by rounding alone (at most 1e-9) is
/// taken as +-1; values further out are returned unchanged.
double clampUnitRounding(double v);

}  // namespace ZVK
