/*
 * Puts one set of Python method names and keyword names on whichever core class the template is
 * given. Entries pair a name with a member function of Core that the compiler looks up, so a core
 * that lacks one, or overloads it, does not build. The GIL is not released here: a method is
 * entered with it held, and NativeArm gives it up inside its own run(). C++ exceptions leave
 * through pybind11's translators, the library's own through registerErrorTranslation.
 */
#pragma once

// The calls jorvane.Arm makes of its native core, bound once for both
// cores: NativeArm (a line of its own) and NativeRemote (through a service).

#include <pybind11/pybind11.h>
#include <pybind11/stl.h>

namespace jorvane::python {

// def() returns the class_ it was called on, so the reference handed back is c itself and the
// caller can chain further entries that only one core has.
template <class Core>
pybind11::class_<Core>& defineArmCalls(pybind11::class_<Core>& c) {
    namespace py = pybind11;
    // No argument has a default, so Python must pass every one. The conversions of pybind11 run
    // before the C++ method does: with NativeArm's 16-bit velocity, 40000 is refused as a
    // TypeError and nothing is sent to the arm.
    return c.def("close", &Core::close)
        .def_property_readonly("is_open", &Core::isOpen)
        .def("describe", &Core::describe)
        .def("motor_count", &Core::motorCount)
        .def("model_name", &Core::modelName)
        .def("gripper_present", &Core::gripperPresent)
        .def("gripper_encoders", &Core::gripperEncoders)
        .def("encoder_ranges", &Core::encoderRanges)
        .def("degree_ranges", &Core::degreeRanges)
        .def("joint_parameters", &Core::jointParameters)
        .def("encoders_to_degrees", &Core::encodersToDegrees, py::arg("encoders"))
        .def("degrees_to_encoders", &Core::degreesToEncoders, py::arg("degrees"))
        .def("calibrate", &Core::calibrate, py::arg("progress"), py::arg("timeout_ms"))
        .def("read_encoders", &Core::readEncoders)
        .def("read_encoder", &Core::readEncoder, py::arg("motor"))
        .def("read_degrees", &Core::readDegrees)
        .def("read_degree", &Core::readDegree, py::arg("motor"))
        .def("move_encoder", &Core::moveEncoder, py::arg("motor"), py::arg("target"),
             py::arg("wait"), py::arg("tolerance"), py::arg("timeout_ms"))
        .def("move_degree", &Core::moveDegree, py::arg("motor"), py::arg("degrees"),
             py::arg("wait"), py::arg("tolerance"), py::arg("timeout_ms"))
        .def("move_encoders", &Core::moveEncoders, py::arg("targets"), py::arg("wait"),
             py::arg("tolerance"), py::arg("timeout_ms"))
        .def("move_degrees", &Core::moveDegrees, py::arg("degrees"), py::arg("wait"),
             py::arg("tolerance"), py::arg("timeout_ms"))
        .def("move_synchronised", &Core::moveSynchronised, py::arg("targets"), py::arg("velocity"),
             py::arg("acceleration"), py::arg("tolerance"), py::arg("timeout_ms"))
        .def("pose", &Core::pose)
        .def("inverse", &Core::inverse, py::arg("pose"), py::arg("near"))
        .def("move_to", &Core::moveTo, py::arg("pose"), py::arg("wait"), py::arg("timeout_ms"))
        .def("move_gripper", &Core::moveGripper, py::arg("open"), py::arg("wait"),
             py::arg("tolerance"), py::arg("timeout_ms"))
        .def("read_sensors", &Core::readSensors, py::arg("controller"))
        .def("velocity_limits", &Core::velocityLimits)
        .def("acceleration_limits", &Core::accelerationLimits)
        .def("set_velocity_limit", &Core::setVelocityLimit, py::arg("motor"), py::arg("velocity"))
        .def("set_acceleration_limit", &Core::setAccelerationLimit, py::arg("motor"),
             py::arg("acceleration"))
        .def("hold", &Core::hold)
        .def("motors_off", &Core::motorsOff)
        .def("_time_encoder_reads", &Core::timeEncoderReads, py::arg("motor"), py::arg("count"));
}

}  // namespace jorvane::python
