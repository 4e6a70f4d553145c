"""jorvane: drive an Orvane robot arm from Python.

::

    import jorvane

    with jorvane.Arm.open(port=3, config="orvane5W.cfg") as arm:
        arm.calibrate(progress=print)
        arm.move_to(300, 0, 200)
        arm.gripper.close()
        print(arm.pose(), arm.sensors().gripping)

:class:`Arm` is one arm on a serial line; :class:`Kinematics` an arm model's
geometry on NumPy arrays without an arm; :mod:`jorvane.sim` starts the
virtual arm. Library failures raise :class:`Error` and its subclasses.
"""

from . import _native
from ._errors import (
    ERROR_CLASSES as _ERROR_CLASSES,
    BadCrcError,
    ConfigError,
    DeviceMissingError,
    Error,
    LineError,
    MotorCrashError,
    MotorTimeoutError,
    NoSolutionError,
    OutOfRangeError,
    ParameterError,
    PermissionDeniedError,
    PortBusyError,
    PortOpenError,
    SilentArmError,
    WaitCancelledError,
)
from ._types import CalibrationStage, CalibrationStep, JointSolution, Pose, Sensors
from ._arm import DEFAULT_CALIBRATION_TIMEOUT, DEFAULT_TIMEOUT, DEFAULT_TOLERANCE, Arm, Gripper
from ._kinematics import Kinematics
from . import sim

_native._set_error_classes(dict(_ERROR_CLASSES))

# The one version number of the project, as the native core was built with it.
__version__: str = _native.__version__

__all__ = [
    "Arm", "Gripper", "Kinematics", "Pose", "JointSolution", "CalibrationStage", "CalibrationStep", "Sensors",
    "DEFAULT_TIMEOUT", "DEFAULT_CALIBRATION_TIMEOUT", "DEFAULT_TOLERANCE",
    "Error", "OutOfRangeError", "NoSolutionError", "MotorTimeoutError", "MotorCrashError",
    "ParameterError", "WaitCancelledError", "LineError", "PortOpenError", "DeviceMissingError",
    "PermissionDeniedError", "PortBusyError", "SilentArmError", "BadCrcError", "ConfigError",
    "sim",
]
