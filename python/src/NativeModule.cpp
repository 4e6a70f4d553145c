// jorvane._native: the thin native core under the jorvane package. Units and
// checks are the library's; the Pythonic surface is in jorvane/*.py.

#include <pybind11/numpy.h>
#include <pybind11/pybind11.h>
#include <pybind11/stl.h>

#include "jorvane/common/Version.h"
#include "ErrorTranslation.h"
#include "NativeArm.h"
#include "NativeKinematics.h"

namespace py = pybind11;
using jorvane::python::NativeArm;
using jorvane::python::NativeKinematics;

PYBIND11_MODULE(_native, m) {
    m.doc() = "Native core of the jorvane package; use jorvane.Arm and jorvane.Kinematics.";
    m.attr("__version__") = jorvane::kVersion;
    jorvane::python::registerErrorTranslation(m);
    jorvane::python::rememberMainThread();

    py::class_<ZVK::JointParameters>(m, "JointParameters")
        .def_readonly("angle_offset", &ZVK::JointParameters::angleOffset)
        .def_readonly("angle_end", &ZVK::JointParameters::angleEnd)
        .def_readonly("encoders_per_cycle", &ZVK::JointParameters::encodersPerCycle)
        .def_readonly("encoder_offset", &ZVK::JointParameters::encoderOffset)
        .def_readonly("rotation_direction", &ZVK::JointParameters::rotationDirection);

    py::class_<NativeArm>(m, "NativeArm")
        .def_static("open", &NativeArm::open, py::arg("port"), py::arg("device"), py::arg("config"),
                    py::arg("strict"))
        .def("close", &NativeArm::close)
        .def_property_readonly("is_open", &NativeArm::isOpen)
        .def("describe", &NativeArm::describe)
        .def("motor_count", &NativeArm::motorCount)
        .def("model_name", &NativeArm::modelName)
        .def("gripper_present", &NativeArm::gripperPresent)
        .def("gripper_encoders", &NativeArm::gripperEncoders)
        .def("encoder_ranges", &NativeArm::encoderRanges)
        .def("degree_ranges", &NativeArm::degreeRanges)
        .def("joint_parameters", &NativeArm::jointParameters)
        .def("encoders_to_degrees", &NativeArm::encodersToDegrees, py::arg("encoders"))
        .def("degrees_to_encoders", &NativeArm::degreesToEncoders, py::arg("degrees"))
        .def("calibrate", &NativeArm::calibrate, py::arg("progress"), py::arg("timeout_ms"))
        .def("read_encoders", &NativeArm::readEncoders)
        .def("read_encoder", &NativeArm::readEncoder, py::arg("motor"))
        .def("read_degrees", &NativeArm::readDegrees)
        .def("read_degree", &NativeArm::readDegree, py::arg("motor"))
        .def("move_encoder", &NativeArm::moveEncoder, py::arg("motor"), py::arg("target"),
             py::arg("wait"), py::arg("tolerance"), py::arg("timeout_ms"))
        .def("move_degree", &NativeArm::moveDegree, py::arg("motor"), py::arg("degrees"),
             py::arg("wait"), py::arg("tolerance"), py::arg("timeout_ms"))
        .def("move_encoders", &NativeArm::moveEncoders, py::arg("targets"), py::arg("wait"),
             py::arg("tolerance"), py::arg("timeout_ms"))
        .def("move_degrees", &NativeArm::moveDegrees, py::arg("degrees"), py::arg("wait"),
             py::arg("tolerance"), py::arg("timeout_ms"))
        .def("move_synchronised", &NativeArm::moveSynchronised, py::arg("targets"),
             py::arg("velocity"), py::arg("acceleration"), py::arg("tolerance"),
             py::arg("timeout_ms"))
        .def("pose", &NativeArm::pose)
        .def("inverse", &NativeArm::inverse, py::arg("pose"), py::arg("near"))
        .def("move_to", &NativeArm::moveTo, py::arg("pose"), py::arg("wait"), py::arg("timeout_ms"))
        .def("move_gripper", &NativeArm::moveGripper, py::arg("open"), py::arg("wait"),
             py::arg("tolerance"), py::arg("timeout_ms"))
        .def("read_sensors", &NativeArm::readSensors, py::arg("controller"))
        .def("velocity_limits", &NativeArm::velocityLimits)
        .def("acceleration_limits", &NativeArm::accelerationLimits)
        .def("set_velocity_limit", &NativeArm::setVelocityLimit, py::arg("motor"),
             py::arg("velocity"))
        .def("set_acceleration_limit", &NativeArm::setAccelerationLimit, py::arg("motor"),
             py::arg("acceleration"))
        .def("hold", &NativeArm::hold)
        .def("motors_off", &NativeArm::motorsOff)
        .def("_time_encoder_reads", &NativeArm::timeEncoderReads, py::arg("motor"),
             py::arg("count"));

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
