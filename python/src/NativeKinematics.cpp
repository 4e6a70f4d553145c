/*
 * Answers Python's kinematics queries and unit conversions from a model built once out of a
 * configuration file. The constructor fills the joint parameters, the rest vector and the model,
 * and the const queries afterwards only read them. A query with an argument turns it into a typed
 * array, checks its shape, allocates the result while the GIL is held, and then fills that result
 * from the model or the joint conversions.
 */
#include "NativeKinematics.h"

#include <algorithm>
#include <stdexcept>

#include "jorvane/common/Exception.h"
#include "jorvane/arm/ArmGeometry.h"
#include "jorvane/kinematics/NoKinematicsModelException.h"

namespace py = pybind11;

namespace jorvane::python {

namespace {

// forward copies this many values for each row, so it relies on the model leaving at least six in
// its pose vector.
constexpr py::ssize_t kPoseValues = 6;

// With single set, rows is ignored and the result has one dimension, so callers get back the rank
// they passed: width 6 gives (6,), while one row without single gives (1, 6).
EncoderArray encoderShaped(bool single, py::ssize_t rows, py::ssize_t width) {
    return single ? EncoderArray(width) : EncoderArray({rows, width});
}

RealArray realShaped(bool single, py::ssize_t rows, py::ssize_t width) {
    return single ? RealArray(width) : RealArray({rows, width});
}

}  // namespace

// A throw at any step leaves no object behind. motorCount() counts joints_, so it is zero until
// joints_ is assigned; the earlier checks ask the geometry and the model instead.
NativeKinematics::NativeKinematics(const std::string& modelName, const std::string& configFile) {
    // The C library would read the path only up to the NUL: another file.
    if (configFile.find('\0') != std::string::npos) {
        throw std::invalid_argument("config: embedded null character in path");
    }
    ArmGeometry geometry = readArmGeometry(configFile);
    // The override has to come before makeKinematics, which receives nothing but the geometry.
    if (!modelName.empty()) {
        geometry.modelName = modelName;
    }
    modelName_ = geometry.modelName;
    try {
        model_ = makeKinematics(geometry);
    } catch (const ZVK::NoKinematicsModelException&) {
        throw std::invalid_argument("no kinematics model is named '" + modelName_ + "'");
    }
    // The solver gets raw pointers without lengths, sized by the configuration's motors. A model
    // with another count would run past those arrays or leave part of them unused.
    if (geometry.motorCount() != model_->motorCount()) {
        throw std::invalid_argument(
            "model '" + modelName_ + "' takes " + std::to_string(model_->motorCount()) +
            " motors, the configuration has " + std::to_string(geometry.motorCount()));
    }
    segments_ = geometry.usedSegments();
    joints_ = geometry.jointParameters();
    // The middle is taken between angles, not counts: 0 and pi average to pi/2, so the stored
    // count is the one toEncoders gives for 90 degrees.
    for (const ZVK::JointParameters& joint : joints_) {
        // Through degrees, as to_encoders converts them.
        const double middle = ZVK::radiansToDegrees((joint.angleOffset + joint.angleEnd) / 2);
        rest_.push_back(ZVK::angleToEncoder(ZVK::degreesToRadians(middle), joint));
    }
}

// Without a base object pybind11 copies the data, so Python code writing into the result cannot
// change rest_.
EncoderArray NativeKinematics::rest() const {
    return EncoderArray(static_cast<py::ssize_t>(rest_.size()), rest_.data());
}

// The number of dimensions decides first. For six motors (6,) is a vector, (6, 6) and (0, 6) are
// rows, and (6, 1) raises.
bool NativeKinematics::isSingle(const py::array& array, const char* name) const {
    const auto width = static_cast<py::ssize_t>(motorCount());
    if (array.ndim() == 1 && array.shape(0) == width) {
        return true;
    }
    if (array.ndim() == 2 && array.shape(1) == width) {
        return false;
    }
    throw py::value_error(std::string(name) + " must have shape (" + std::to_string(width) +
                          ",) or (n, " + std::to_string(width) + "), not " + shapeText(array));
}

const std::int32_t* NativeKinematics::startVector(py::handle values, const char* name,
                                                  py::object& holder) const {
    if (values.is_none()) {
        return rest_.data();
    }
    EncoderArray start = encoderArray(values, name);
    if (start.ndim() != 1 || start.shape(0) != motorCount()) {
        throw py::value_error(std::string(name) + " must have shape (" +
                              std::to_string(motorCount()) + ",), not " + shapeText(start));
    }
    // The pointer is read before the move empties start. Moving hands over only the reference, so
    // the buffer stays where it is for as long as holder lives.
    const std::int32_t* data = start.data();
    holder = std::move(start);
    return data;
}

RealArray NativeKinematics::forward(py::handle joints) const {
    const EncoderArray encoders = encoderArray(joints, "joints");
    const bool single = isSingle(encoders, "joints");
    const py::ssize_t rows = single ? 1 : encoders.shape(0);
    RealArray poses = realShaped(single, rows, kPoseValues);
    const std::int32_t* source = encoders.data();
    double* target = poses.mutable_data();
    // Only raw pointers and C++ vectors are used inside, which lets the same code run without the
    // GIL. With five motors, row 2 is read from source[10] and its pose written at target[12].
    const auto solveRows = [&] {
        std::vector<std::int32_t> row(static_cast<std::size_t>(motorCount()));
        std::vector<double> pose;
        for (py::ssize_t r = 0; r < rows; ++r) {
            std::copy_n(source + r * motorCount(), motorCount(), row.begin());
            model_->forwardKinematics(pose, row);
            std::copy_n(pose.begin(), kPoseValues, target + r * kPoseValues);
        }
    };
    if (single) {
        solveRows();
    } else {
        py::gil_scoped_release release;
        solveRows();
    }
    return poses;
}

EncoderArray NativeKinematics::inverse(py::handle pose, py::handle near) const {
    const RealArray target = realArray(pose, "pose");
    if (target.ndim() != 1 || target.shape(0) != kPoseValues) {
        throw py::value_error("pose must have shape (6,), not " + shapeText(target));
    }
    // Must outlive the solve, because start may point into the array it owns.
    py::object holder;
    const std::int32_t* start = startVector(near, "near", holder);
    EncoderArray solution(static_cast<py::ssize_t>(motorCount()));
    if (!model_->tryInverse(target.data(), start, solution.mutable_data())) {
        throw ZVK::NoSolutionException();
    }
    return solution;
}

py::tuple NativeKinematics::inverseBatch(py::handle poses, py::handle start) const {
    const RealArray rows = realArray(poses, "poses");
    if (rows.ndim() != 2 || rows.shape(1) != kPoseValues) {
        throw py::value_error("poses must have shape (n, 6), not " + shapeText(rows));
    }
    py::object holder;
    const std::int32_t* first = startVector(start, "start", holder);
    const py::ssize_t count = rows.shape(0);
    EncoderArray targets({count, static_cast<py::ssize_t>(motorCount())});
    py::array_t<bool> found(count);
    std::int32_t* out = targets.mutable_data();
    bool* hit = found.mutable_data();
    {
        // A pose without solution only clears its flag here, where inverse throws. Zero rows pass
        // the shape check, so the model can be called with a count of 0.
        py::gil_scoped_release release;
        model_->inverseBatch(static_cast<std::size_t>(count), rows.data(), first, out, hit);
    }
    return py::make_tuple(targets, found);
}

RealArray NativeKinematics::toDegrees(py::handle joints) const {
    const EncoderArray encoders = encoderArray(joints, "joints");
    const bool single = isSingle(encoders, "joints");
    RealArray degrees = realShaped(single, single ? 1 : encoders.shape(0), motorCount());
    const std::int32_t* source = encoders.data();
    double* target = degrees.mutable_data();
    // One flat index serves both shapes: with six motors, k = 8 is row 1, joint 2.
    for (py::ssize_t k = 0; k < encoders.size(); ++k) {
        target[k] =
            ZVK::encoderToAngle(source[k], joints_[static_cast<std::size_t>(k % motorCount())]) *
            ZVK::kDegreesPerRadian;
    }
    return degrees;
}

EncoderArray NativeKinematics::toEncoders(py::handle degrees) const {
    const RealArray angles = realArray(degrees, "degrees");
    const bool single = isSingle(angles, "degrees");
    EncoderArray encoders = encoderShaped(single, single ? 1 : angles.shape(0), motorCount());
    const double* source = angles.data();
    std::int32_t* target = encoders.mutable_data();
    for (py::ssize_t k = 0; k < angles.size(); ++k) {
        target[k] = ZVK::angleToEncoder(ZVK::degreesToRadians(source[k]),
                                        joints_[static_cast<std::size_t>(k % motorCount())]);
    }
    return encoders;
}

}  // namespace jorvane::python
