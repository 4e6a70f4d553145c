/*
 * Carries library exceptions into Python. A translator registered with pybind11 catches them,
 * kindOf picks a kind string by dynamic type, and raiseLibraryError looks that string up in the
 * dictionary the Python package handed over and raises an instance of the class found there. Until
 * the dictionary has arrived, or when it lacks the kind, the error becomes a plain RuntimeError
 * with the same message. The kind strings are therefore a contract with the Python side: one
 * changed only here loses its class.
 */
#include "ErrorTranslation.h"

#include <cerrno>
#include <string>

#include "jorvane/arm/Arm.h"
#include "jorvane/common/Exception.h"
#include "jorvane/config/ConfigFileRejectedException.h"
#include "jorvane/kinematics/NoSolutionException.h"

namespace py = pybind11;

namespace jorvane::python {

namespace {

// Set once at import, read under the GIL only; leaked on purpose so that no
// Python object is released after the interpreter has gone.
py::dict* errorClasses = nullptr;

// The kind names the Python class; the finest kind first.
const char* kindOf(const Exception& e) {
    // The first match wins, so a new exception class must be tested before any of its base
    // classes, or it gets the kind of the base.
    if (dynamic_cast<const ZVK::NoSolutionException*>(&e) != nullptr) {
        return "no_solution";
    }
    if (dynamic_cast<const MotorOutOfRangeException*>(&e) != nullptr) {
        return "out_of_range";
    }
    if (dynamic_cast<const MotorTimeoutException*>(&e) != nullptr) {
        return "motor_timeout";
    }
    if (dynamic_cast<const MotorCrashException*>(&e) != nullptr) {
        return "motor_crash";
    }
    if (dynamic_cast<const WaitCancelledException*>(&e) != nullptr) {
        return "wait_cancelled";
    }
    if (const auto* port = dynamic_cast<const CannotOpenPortException*>(&e)) {
        // The system's errno splits a failed open into kinds that need different remedies; EBUSY,
        // for example, gives "port_busy", and a code not listed gives "port_open".
        switch (port->systemError()) {
            case ENOENT:
            case ENODEV:
            case ENXIO:
                return "device_missing";
            case EACCES:
            case EPERM:
                return "permission_denied";
            case EBUSY:
                return "port_busy";
            default:
                return "port_open";
        }
    }
    if (dynamic_cast<const CannotGetSetPortAttributesException*>(&e) != nullptr) {
        return "port_open";
    }
    if (dynamic_cast<const ReadWriteNotCompleteException*>(&e) != nullptr) {
        return "line_silent";
    }
    if (dynamic_cast<const WrongCRCException*>(&e) != nullptr) {
        return "bad_crc";
    }
    if (dynamic_cast<const LineFailureException*>(&e) != nullptr) {
        return "line";
    }
    if (dynamic_cast<const ParameterReadingException*>(&e) != nullptr ||
        dynamic_cast<const ParameterWritingException*>(&e) != nullptr ||
        dynamic_cast<const WrongParameterException*>(&e) != nullptr) {
        return "parameter";
    }
    if (dynamic_cast<const ConfigFileException*>(&e) != nullptr ||
        dynamic_cast<const ArmMismatchException*>(&e) != nullptr) {
        return "config";
    }
    return "error";
}

void raiseLibraryError(const Exception& e) {
    if (errorClasses != nullptr) {
        const char* kind = kindOf(e);
        py::str key(kind);
        if (errorClasses->contains(key)) {
            try {
                // The Python class is called with message, number and kind, so its constructor
                // must accept these three.
                py::object instance = (*errorClasses)[key](e.what(), e.errorNumber(), kind);
                if (const auto* config = dynamic_cast<const ConfigFileException*>(&e)) {
                    // Where the reader found it, not guessed from the message.
                    if (!config->file().empty()) {
                        instance.attr("file") = config->file();
                    }
                    // A line only where the error is on one: a syntax error.
                    if (config->line() > 0 &&
                        (dynamic_cast<const ConfigFileSyntaxErrorException*>(&e) != nullptr ||
                         dynamic_cast<const ConfigFileRejectedException*>(&e) != nullptr)) {
                        instance.attr("line") = config->line();
                    }
                }
                // The finished instance is raised rather than class and arguments, which keeps the
                // file and line attributes set above.
                PyErr_SetObject(reinterpret_cast<PyObject*>(Py_TYPE(instance.ptr())),
                                instance.ptr());
                return;
            } catch (py::error_already_set& failure) {
                // Building the instance failed, in the constructor or on setting an attribute;
                // that Python error is raised in place of the library's.
                failure.restore();
                return;
            }
        }
    }
    PyErr_SetString(PyExc_RuntimeError, e.what());
}

}  // namespace

void registerErrorTranslation(py::module_& module) {
    module.def(
        "_set_error_classes",
        [](py::dict classes) {
            // A later call keeps this dictionary holder and replaces only what it refers to.
            if (errorClasses == nullptr) {
                errorClasses = new py::dict();
            }
            *errorClasses = std::move(classes);
        },
        "Tells the translator which Python class stands for each kind of library error.");

    // Returning with the Python error set tells pybind11 the exception is dealt with. One that is
    // not a library Exception escapes from the lambda and so reaches the other translators, which
    // make std::invalid_argument a ValueError and std::logic_error a RuntimeError.
    py::register_exception_translator([](std::exception_ptr failure) {
        try {
            if (failure) {
                std::rethrow_exception(failure);
            }
        } catch (const Exception& e) {
            raiseLibraryError(e);
        }
    });
}

}  // namespace jorvane::python
