/*
 * Turns whatever Python passes as positions or real values into contiguous int32 or double arrays,
 * or raises an error that names the argument. Both entry points first let NumPy build an array,
 * then judge its dtype, and only then convert. The order matters because the conversion is a
 * forced cast, which would cut fractions and wrap large integers without a word.
 */
#include "ArrayArguments.h"

#include <cmath>
#include <limits>
#include <type_traits>

namespace py = pybind11;

namespace jorvane::python {

namespace {

// Held in 64 bits so that comparisons with wider values are not narrowed first.
constexpr std::int64_t kInt32Min = std::numeric_limits<std::int32_t>::min();
constexpr std::int64_t kInt32Max = std::numeric_limits<std::int32_t>::max();

py::array asArray(py::handle values) {
    // numpy.asarray's conversion; numpy's own error for what it cannot take.
    return py::array(py::reinterpret_borrow<py::object>(values));
}

// timedelta64 counts as an integer, as NumPy's type tree has it.
bool holdsIntegers(const py::dtype& type) {
    const char kind = type.kind();
    return kind == 'i' || kind == 'u' || kind == 'm';
}

template <typename Wide>
bool allFitInt32(const py::array& array) {
    // The widening copy gives contiguous elements of one known type, so the loop can walk a plain
    // pointer whatever the shape or strides of the input.
    const py::array_t<Wide, py::array::c_style | py::array::forcecast> wide(array);
    const Wide* values = wide.data();
    for (py::ssize_t k = 0; k < wide.size(); ++k) {
        if (values[k] > static_cast<Wide>(kInt32Max)) {
            return false;
        }
        // Left out for unsigned types, where the negative limit would turn into a huge positive
        // number.
        if constexpr (std::is_signed_v<Wide>) {
            if (values[k] < kInt32Min) {
                return false;
            }
        }
    }
    return true;
}

bool fitsInt32(const py::array& array) {
    const py::dtype type = array.dtype();
    // uint16 and narrower always fit, but uint32 can hold 3000000000, above 2147483647, so it is
    // scanned. Signed types up to 4 bytes need no scan.
    if (type.kind() == 'u') {
        return type.itemsize() <= 2 || allFitInt32<std::uint64_t>(array);
    }
    return type.itemsize() <= 4 || allFitInt32<std::int64_t>(array);
}

std::string typeName(const py::dtype& type) {
    return py::str(static_cast<const py::object&>(type));
}

}  // namespace

std::string shapeText(const py::array& array) {
    std::string text = "(";
    for (py::ssize_t axis = 0; axis < array.ndim(); ++axis) {
        text += (axis == 0 ? "" : ", ") + std::to_string(array.shape(axis));
    }
    return text + (array.ndim() == 1 ? ",)" : ")");
}

EncoderArray encoderArray(py::handle values, const char* name) {
    const py::array array = asArray(values);
    const py::dtype type = array.dtype();
    // An empty list becomes a float64 array in NumPy, hence the exception for size 0; an empty
    // boolean array is still refused.
    if (type.kind() == 'b' || !(holdsIntegers(type) || array.size() == 0)) {
        throw py::type_error(std::string(name) + " must hold integer encoder counts, not " +
                             typeName(type));
    }
    if (array.size() != 0 && !fitsInt32(array)) {
        throw py::value_error(std::string(name) + " must fit in 32 bits");
    }
    return EncoderArray(array);
}

RealArray realArray(py::handle values, const char* name) {
    const py::array array = asArray(values);
    const py::dtype type = array.dtype();
    if (!(holdsIntegers(type) || type.kind() == 'f')) {
        throw py::type_error(std::string(name) + " must hold real numbers, not " + typeName(type));
    }
    // Finiteness is checked after the conversion, so a wider float that overflows to infinity as a
    // double is refused too.
    RealArray reals(array);
    const double* data = reals.data();
    for (py::ssize_t k = 0; k < reals.size(); ++k) {
        if (!std::isfinite(data[k])) {
            throw py::value_error(std::string(name) + " must be finite");
        }
    }
    return reals;
}

}  // namespace jorvane::python
