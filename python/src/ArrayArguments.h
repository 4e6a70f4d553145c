#pragma once

#include <pybind11/numpy.h>

#include <cstdint>
#include <string>

namespace jorvane::python {

using EncoderArray =
    pybind11::array_t<std::int32_t, pybind11::array::c_style | pybind11::array::forcecast>;
using RealArray = pybind11::array_t<double, pybind11::array::c_style | pybind11::array::forcecast>;

// What numpy.asarray makes of values, as int32 encoder counts: TypeError
// unless it holds integers (booleans refused, an empty array passes),
// ValueError unless every count fits in 32 bits. name is the argument's,
// for the message.
EncoderArray encoderArray(pybind11::handle values, const char* name);

// What numpy.asarray makes of values, as doubles: TypeError for booleans,
// complex numbers and anything not a number, ValueError unless all finite.
RealArray realArray(pybind11::handle values, const char* name);

// The shape as Python prints the tuple: "()", "(5,)", "(2, 6)".
std::string shapeText(const pybind11::array& array);

}  // namespace jorvane::python
