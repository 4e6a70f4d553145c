#pragma once

#include <pybind11/pybind11.h>

namespace jorvane::python {

// The library's exceptions become the Python classes of jorvane._errors:
// the package hands them over by kind ("no_solution", "line_silent", ...)
// once at import, and the translator raises cls(message, number).
void registerErrorTranslation(pybind11::module_& module);

}  // namespace jorvane::python
