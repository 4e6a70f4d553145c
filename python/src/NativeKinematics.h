#pragma once

#include <pybind11/numpy.h>
#include <pybind11/pybind11.h>

#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "ArrayArguments.h"
#include "jorvane/kinematics/OrvaneKinematics.h"

namespace jorvane::python {

// A kinematics model configured from an arm's configuration file, no arm
// needed. Encoder vectors are int32 counts in motor order, poses the six
// doubles x, y, z, phi, theta, psi. Arguments are anything numpy.asarray
// takes, checked here with Python's exceptions. Queries leave the model
// unchanged: a batch of rows runs without the GIL, a single vector with it,
// as its solve takes less time than handing the GIL over.
class NativeKinematics {
public:
    // An empty model name takes the configuration's own.
    // @throw std::invalid_argument for a name no model answers to or a path
    //        with a NUL; the configuration reader's exceptions
    NativeKinematics(const std::string& modelName, const std::string& configFile);

    const std::string& modelName() const { return modelName_; }
    int motorCount() const { return static_cast<int>(joints_.size()); }
    const std::vector<double>& segmentLengths() const { return segments_; }
    const std::vector<ZVK::JointParameters>& jointParameters() const { return joints_; }
    // The middle of every motor's range: where a solve starts unless told.
    EncoderArray rest() const;

    // A pose (6,) for an encoder vector (motors,), poses (n, 6) for rows
    // (n, motors).
    RealArray forward(pybind11::handle joints) const;
    // The solution (motors,) for a pose (6,) nearest to near (None: rest).
    // @throw ZVK::NoSolutionException
    EncoderArray inverse(pybind11::handle pose, pybind11::handle near) const;
    // (n, 6) poses, each solved near the previous solution found, the first
    // and any after a pose without solution near start (None: rest).
    // Returns (targets (n, motors), found (n,)); a row not found holds the
    // vector it was solved near.
    pybind11::tuple inverseBatch(pybind11::handle poses, pybind11::handle start) const;

    // Encoder counts to degrees and back, one vector or rows, same shape.
    RealArray toDegrees(pybind11::handle joints) const;
    EncoderArray toEncoders(pybind11::handle degrees) const;

private:
    // Whether the array is one vector (motors,); else it must be rows.
    bool isSingle(const pybind11::array& array, const char* name) const;
    // values as one encoder vector (motors,), or rest for None; holder
    // keeps a converted array alive.
    const std::int32_t* startVector(pybind11::handle values, const char* name,
                                    pybind11::object& holder) const;

    std::string modelName_;
    std::vector<double> segments_;
    std::vector<ZVK::JointParameters> joints_;
    std::vector<std::int32_t> rest_;
    std::unique_ptr<ZVK::OrvaneKinematics> model_;
};

}  // namespace jorvane::python
