// A module built without Cyclone DDS: Arm.connect says why it cannot be.

#include <stdexcept>

#include "NativeRemote.h"

namespace py = pybind11;

namespace jorvane::python {

namespace {

// Gives pybind11 a type to bind the class to; no instance is made.
struct Unavailable {};

}  // namespace

void registerNativeRemote(py::module_& m) {
    // The argument names let a call with keywords reach the message below instead of failing with
    // a TypeError.
    py::class_<Unavailable>(m, "NativeRemote")
        .def_static(
            "connect",
            [](const std::string&, int, bool, std::int32_t, const std::string&) -> Unavailable* {
                // Python sees this as a RuntimeError; the lambda's pointer result is never
                // produced.
                throw std::runtime_error(
                    "this jorvane module was built without Cyclone DDS: Arm.connect needs one "
                    "built "
                    "with it (cyclonedds-dev, and the service, jorvane-serve)");
            },
            py::arg("node"), py::arg("domain"), py::arg("network"), py::arg("timeout_ms"),
            py::arg("client_name"));
}

}  // namespace jorvane::python
