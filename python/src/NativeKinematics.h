#pragma once

#include <pybind11/numpy.h>
#include <pybind11/pybind11.h>

#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "jorvane/kinematics/OrvaneKinematics.h"

namespace jorvane::python {

// A kinematics model configured from an arm's configuration file, no arm
// needed. Encoder vectors are int32 counts in motor order, poses the six
// doubles x, y, z, phi, theta, psi. Queries leave the model unchanged, so
// they run without the GIL and from several threads.
class NativeKinematics {
public:
    // An empty model name takes the configuration's own.
    // @throw std::invalid_argument for a name no model answers to; the
    //        configuration reader's exceptions
    NativeKinematics(const std::string& modelName, const std::string& configFile);

    const std::string& modelName() const { return modelName_; }
    int motorCount() const { return static_cast<int>(joints_.size()); }
    const std::vector<double>& segmentLengths() const { return segments_; }
    const std::vector<ZVK::JointParameters>& jointParameters() const { return joints_; }

    using Encoders =
        pybind11::array_t<std::int32_t, pybind11::array::c_style | pybind11::array::forcecast>;
    using Reals = pybind11::array_t<double, pybind11::array::c_style | pybind11::array::forcecast>;

    // (n, 6) poses for (n, motors) encoder rows.
    Reals forward(const Encoders& encoders) const;
    // One pose near one encoder vector.
    // @throw ZVK::NoSolutionException
    Encoders inverse(const Reals& pose, const Encoders& near) const;
    // (n, 6) poses: each solved near the previous solution found, the first
    // and any after a pose without solution near start. Returns (targets
    // (n, motors), found (n,)); a row not found holds the vector it was
    // solved near.
    pybind11::tuple inverseBatch(const Reals& poses, const Encoders& start) const;

    // (n, motors) both ways; degrees as the configuration counts them.
    Reals toDegrees(const Encoders& encoders) const;
    Encoders toEncoders(const Reals& degrees) const;

private:
    void requireRows(const pybind11::buffer_info& info, pybind11::ssize_t width,
                     const char* what) const;

    std::string modelName_;
    std::vector<double> segments_;
    std::vector<ZVK::JointParameters> joints_;
    std::unique_ptr<ZVK::OrvaneKinematics> model_;
};

}  // namespace jorvane::python
