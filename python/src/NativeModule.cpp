// jorvane._native: the thin native core under the jorvane package. Units and
// checks are the library's; the Pythonic surface is in jorvane/*.py.

#include <pybind11/numpy.h>
#include <pybind11/pybind11.h>
#include <pybind11/stl.h>

#include "jorvane/common/Version.h"
#include "ArmBindings.h"
#include "ErrorTranslation.h"
#include "NativeArm.h"
#include "NativeKinematics.h"
#include "NativeRemote.h"

namespace py = pybind11;
using jorvane::python::NativeArm;
using jorvane::python::NativeKinematics;

// Runs at import with the GIL held; an exception leaving this body makes the import fail.
PYBIND11_MODULE(_native, m) {
    m.doc() = "Native core of the jorvane package; use jorvane.Arm and jorvane.Kinematics.";
    m.attr("__version__") = jorvane::kVersion;
    jorvane::python::registerErrorTranslation(m);
    jorvane::python::rememberMainThread();

    // joint_parameters hands out a vector of these, which pybind11/stl.h turns into a list;
    // without this registration that conversion would raise TypeError. The fields have no setters
    // and no constructor is bound, so Python can only read what C++ returns.
    py::class_<ZVK::JointParameters>(m, "JointParameters")
        .def_readonly("angle_offset", &ZVK::JointParameters::angleOffset)
        .def_readonly("angle_end", &ZVK::JointParameters::angleEnd)
        .def_readonly("encoders_per_cycle", &ZVK::JointParameters::encodersPerCycle)
        .def_readonly("encoder_offset", &ZVK::JointParameters::encoderOffset)
        .def_readonly("rotation_direction", &ZVK::JointParameters::rotationDirection);

    // Kept in a variable because the bindings are added in several steps to the same class object.
    py::class_<NativeArm> nativeArm(m, "NativeArm");
    // No constructor is bound here, so Python obtains its arm from this static call. The arguments
    // have no defaults and have to be given by the caller.
    nativeArm.def_static("open", &NativeArm::open, py::arg("port"), py::arg("device"),
                         py::arg("config"), py::arg("strict"));
    // registerNativeRemote makes the same call for NativeRemote. The motions chained below are
    // bound for NativeArm and have no counterpart there.
    jorvane::python::defineArmCalls(nativeArm);
    // The streamed motions run in the session of a port of one's own.
    nativeArm
        .def("move_linear", &NativeArm::moveLinear, py::arg("pose"), py::arg("speed"),
             py::arg("acceleration"), py::arg("tool_speed_limit"), py::arg("wait"),
             py::arg("timeout_ms"))
        .def("move_path", &NativeArm::movePath, py::arg("poses"), py::arg("blend_radius"),
             py::arg("speed"), py::arg("acceleration"), py::arg("tool_speed_limit"),
             py::arg("wait"), py::arg("timeout_ms"))
        .def("move_joint_path", &NativeArm::moveJointPath, py::arg("degrees"),
             py::arg("speed_fraction"), py::arg("wait"), py::arg("timeout_ms"))
        .def("follow_trajectory", &NativeArm::followTrajectory, py::arg("times"),
             py::arg("degrees"), py::arg("velocities"), py::arg("tolerances"), py::arg("wait"),
             py::arg("timeout_ms"))
        .def("servo", &NativeArm::servo, py::arg("encoders"))
        .def("servo_pose", &NativeArm::servoPose, py::arg("pose"))
        .def("plan_path", &NativeArm::planPath, py::arg("poses"), py::arg("blend_radius"),
             py::arg("speed"), py::arg("acceleration"), py::arg("tool_speed_limit"))
        .def("plan_joint_path", &NativeArm::planJointPath, py::arg("degrees"),
             py::arg("speed_fraction"))
        .def("plan_trajectory", &NativeArm::planTrajectory, py::arg("times"), py::arg("degrees"),
             py::arg("velocities"));
    // Besides binding its class, this records the identity of Python's main thread, which
    // NativeRemote needs to notice Ctrl-C during a wait.
    jorvane::python::registerNativeRemote(m);

    // No call guard releases the GIL, since the methods still handle Python objects; the batch
    // methods release it themselves around the solving. The None defaults for near and start reach
    // startVector, which answers them with the rest vector. rest, segment_lengths and
    // joint_parameters build a new Python object at each access, so changing the array or list has
    // no effect on the model.
    py::class_<NativeKinematics>(m, "NativeKinematics")
        .def(py::init<const std::string&, const std::string&>(), py::arg("model_name"),
             py::arg("config"))
        .def_property_readonly("model_name", &NativeKinematics::modelName)
        .def_property_readonly("motor_count", &NativeKinematics::motorCount)
        .def_property_readonly("segment_lengths", &NativeKinematics::segmentLengths)
        .def_property_readonly("joint_parameters", &NativeKinematics::jointParameters)
        .def_property_readonly("rest", &NativeKinematics::rest)
        .def("forward", &NativeKinematics::forward, py::arg("joints"))
        .def("inverse", &NativeKinematics::inverse, py::arg("pose"), py::arg("near") = py::none())
        .def("inverse_batch", &NativeKinematics::inverseBatch, py::arg("poses"),
             py::arg("start") = py::none())
        .def("to_degrees", &NativeKinematics::toDegrees, py::arg("joints"))
        .def("to_encoders", &NativeKinematics::toEncoders, py::arg("degrees"));
}
