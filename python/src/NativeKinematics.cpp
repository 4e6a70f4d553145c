/*
 * Backs the Python kinematics class: the constructor reads the configuration once, picks a model
 * and fills it with segment lengths and joints, and the const queries then work on numpy arrays
 * against that fixed state. Each query checks its shapes and allocates its result with the GIL
 * held; the solver calls then run without it on raw pointers. Poses go through the model, while
 * the degree conversions use the stored joints directly. Joint angles are kept in radians and
 * become degrees only at the Python boundary.
 */
#include "NativeKinematics.h"

#include <algorithm>
#include <cmath>
#include <stdexcept>

#include "jorvane/common/Exception.h"
#include "jorvane/config/ConfigFile.h"
#include "jorvane/kinematics/KinematicsModels.h"

namespace py = pybind11;

namespace jorvane::python {

namespace {

constexpr double kDegreesPerRadian = 57.29577951308232;

}  // namespace

NativeKinematics::NativeKinematics(const std::string& modelName, const std::string& configFile) {
    ConfigFile file(configFile);
    if (!file.good()) {
        throw ConfigFileOpenException(configFile);
    }
    const EffectorDescription effector = file.readEffector();
    const MotorGroup motors = file.readMotorGroup();
    const GeneralDescription general = file.readGeneral();
    // The resolved name is stored before the lookup, so the error below shows the name that was
    // tried, also when it came from the configuration.
    modelName_ = modelName.empty() ? general.modelName : modelName;
    model_ = ZVK::makeKinematicsModel(modelName_);
    if (!model_) {
        throw std::invalid_argument("no kinematics model is named '" + modelName_ + "'");
    }
    if (motors.count != model_->motorCount()) {
        throw std::invalid_argument(
            "model '" + modelName_ + "' takes " + std::to_string(model_->motorCount()) +
            " motors, the configuration has " + std::to_string(motors.count));
    }
    const double lengths[4] = {effector.segment1, effector.segment2, effector.segment3,
                               effector.segment4};
    // Two fewer lengths than motors: 6 motors take all four, 5 take the first three. The count has
    // to lie between 2 and 6 for the end pointer to stay within the array.
    segments_.assign(lengths, lengths + (motors.count - 2));
    for (int i = 0; i < motors.count; ++i) {
        const MotorInit init = file.readMotorInit(i);
        ZVK::JointParameters joint;
        joint.angleOffset = init.angleOffset * kRadiansPerDegree;
        // The range counts from the offset, not from zero: an offset of 10 and a range of 120
        // degrees end at 130 degrees, about 2.269 rad.
        joint.angleEnd = joint.angleOffset + init.angleRange * kRadiansPerDegree;
        joint.encodersPerCycle = init.encodersPerCycle;
        joint.encoderOffset = init.encoderOffset;
        joint.rotationDirection = init.rotationDirection;
        joints_.push_back(joint);
    }
    model_->configure(segments_, joints_);
}

// Guards the loops that index raw memory by row and motor. Zero rows pass and give an empty
// result; a single vector has to come as (1, width).
void NativeKinematics::requireRows(const py::buffer_info& info, py::ssize_t width,
                                   const char* what) const {
    if (info.ndim != 2 || info.shape[1] != width) {
        throw std::invalid_argument(std::string(what) + " must have shape (n, " +
                                    std::to_string(width) + ")");
    }
}

NativeKinematics::Reals NativeKinematics::forward(const Encoders& encoders) const {
    const py::buffer_info in = encoders.request();
    requireRows(in, motorCount(), "encoders");
    const py::ssize_t rows = in.shape[0];
    Reals poses({rows, py::ssize_t{6}});
    const auto* source = static_cast<const std::int32_t*>(in.ptr);
    double* target = static_cast<double*>(poses.request().ptr);
    {
        // Creating the arrays above needs the GIL; the loop touches only raw memory and C++
        // vectors. The inner scope ends, and the GIL is taken back, before poses is returned.
        py::gil_scoped_release release;
        std::vector<std::int32_t> row(static_cast<std::size_t>(motorCount()));
        std::vector<double> pose;
        for (py::ssize_t r = 0; r < rows; ++r) {
            std::copy_n(source + r * motorCount(), motorCount(), row.begin());
            model_->forwardKinematics(pose, row);
            std::copy_n(pose.begin(), 6, target + r * 6);
        }
    }
    return poses;
}

NativeKinematics::Encoders NativeKinematics::inverse(const Reals& pose,
                                                     const Encoders& near) const {
    const py::buffer_info p = pose.request();
    const py::buffer_info n = near.request();
    // Only the number of values counts, so shapes (6,) and (1, 6) both pass; the result is flat
    // either way.
    if (p.size != 6) {
        throw std::invalid_argument("a pose holds 6 values");
    }
    if (n.size != motorCount()) {
        throw std::invalid_argument("near holds one encoder count per motor");
    }
    Encoders result(static_cast<py::ssize_t>(motorCount()));
    auto* solution = static_cast<std::int32_t*>(result.request().ptr);
    bool found = false;
    {
        py::gil_scoped_release release;
        found = model_->tryInverse(static_cast<const double*>(p.ptr),
                                   static_cast<const std::int32_t*>(n.ptr), solution);
    }
    // Thrown after the inner scope, with the GIL held again; result is dropped, so no partial
    // solution reaches Python.
    if (!found) {
        throw ZVK::NoSolutionException();
    }
    return result;
}

py::tuple NativeKinematics::inverseBatch(const Reals& poses, const Encoders& start) const {
    const py::buffer_info p = poses.request();
    requireRows(p, 6, "poses");
    const py::buffer_info s = start.request();
    if (s.size != motorCount()) {
        throw std::invalid_argument("start holds one encoder count per motor");
    }
    const py::ssize_t rows = p.shape[0];
    const auto width = static_cast<py::ssize_t>(motorCount());
    Encoders targets({rows, width});
    py::array_t<bool> found(rows);
    auto* out = static_cast<std::int32_t*>(targets.request().ptr);
    bool* hit = static_cast<bool*>(found.request().ptr);
    {
        py::gil_scoped_release release;
        // Unlike in inverse, a pose without solution raises nothing: its entry in hit reports it,
        // and the rest of the batch is kept.
        model_->inverseBatch(static_cast<std::size_t>(rows), static_cast<const double*>(p.ptr),
                             static_cast<const std::int32_t*>(s.ptr), out, hit);
    }
    return py::make_tuple(targets, found);
}

NativeKinematics::Reals NativeKinematics::toDegrees(const Encoders& encoders) const {
    const py::buffer_info in = encoders.request();
    requireRows(in, motorCount(), "encoders");
    Reals degrees({in.shape[0], static_cast<py::ssize_t>(motorCount())});
    const auto* source = static_cast<const std::int32_t*>(in.ptr);
    double* target = static_cast<double*>(degrees.request().ptr);
    // Walks the C-ordered array flat, so k modulo the motor count is the motor: with 6 motors,
    // element 8 is row 1, motor 2.
    for (py::ssize_t k = 0; k < in.size; ++k) {
        target[k] =
            ZVK::encoderToAngle(source[k], joints_[static_cast<std::size_t>(k % motorCount())]) *
            kDegreesPerRadian;
    }
    return degrees;
}

NativeKinematics::Encoders NativeKinematics::toEncoders(const Reals& degrees) const {
    const py::buffer_info in = degrees.request();
    requireRows(in, motorCount(), "degrees");
    Encoders encoders({in.shape[0], static_cast<py::ssize_t>(motorCount())});
    const auto* source = static_cast<const double*>(in.ptr);
    auto* target = static_cast<std::int32_t*>(encoders.request().ptr);
    for (py::ssize_t k = 0; k < in.size; ++k) {
        target[k] = ZVK::angleToEncoder(source[k] * kRadiansPerDegree,
                                        joints_[static_cast<std::size_t>(k % motorCount())]);
    }
    return encoders;
}

}  // namespace jorvane::python
