"""jorvane.Arm: one Orvane arm on one serial line."""

from __future__ import annotations

import os
from typing import Any, Callable, List, Optional, Sequence, Tuple, Union

from . import _checks as check
from . import _native
from ._errors import ConfigError, locate_config_error
from ._types import CalibrationStage, CalibrationStep, JointSolution, Pose, Sensors

PathLike = Union[str, "os.PathLike[str]"]

#: Time limit (seconds) of a move's or the gripper's wait unless a call names
#: one; ``timeout=None`` waits without limit.
DEFAULT_TIMEOUT = 30.0
#: Time limit (seconds) of a whole calibration unless the call names one.
DEFAULT_CALIBRATION_TIMEOUT = 300.0
#: The library's arrival accuracy, in encoder counts.
DEFAULT_TOLERANCE = 100

_SPEED_MAX = 255  # the motors take one byte


class Gripper:
    """The gripper, worked by the arm's last motor (on six-motor arms too).

    Reach it as ``arm.gripper``. Its moves raise ``RuntimeError`` when the
    configuration has no gripper.
    """

    def __init__(self, arm: "Arm") -> None:
        self._arm = arm

    def open(self, wait: bool = True, *, timeout: Optional[float] = DEFAULT_TIMEOUT,
             tolerance: int = DEFAULT_TOLERANCE) -> None:
        """Moves the gripper motor to the configured open position."""
        self._move(True, wait, timeout, tolerance)

    def close(self, wait: bool = True, *, timeout: Optional[float] = DEFAULT_TIMEOUT,
              tolerance: int = DEFAULT_TOLERANCE) -> None:
        """Moves the gripper motor to the configured closed position."""
        self._move(False, wait, timeout, tolerance)

    def _move(self, open_: bool, wait: Any, timeout: Any, tolerance: Any) -> None:
        args = (check.flag(wait, "wait"), check.tolerance(tolerance), check.timeout_ms(timeout))
        self._arm._core.move_gripper(open_, *args)

    @property
    def position(self) -> int:
        """The gripper motor's encoder position, read from the arm."""
        return self._arm._core.read_encoder(self._arm.motor_count - 1)

    @property
    def is_closed(self) -> bool:
        """True when the gripper stands nearer its closed than its open position."""
        opened, closed = self._arm._gripper_encoders
        position = self.position
        return abs(position - closed) < abs(position - opened)

    def is_gripping(self) -> bool:
        """True when the sensors feel an object between the fingers."""
        return self._arm.sensors().gripping


class Arm:
    """An Orvane arm on a serial line, opened with :meth:`Arm.open`.

    Use it as a context manager so that the line is closed on every way out::

        with jorvane.Arm.open(device="/dev/ttyUSB0", config="orvane5W.cfg") as arm:
            arm.calibrate()
            arm.move_to(300, 0, 200)

    Joints are numbered from 0; angles are in degrees, positions in encoder
    counts, time limits in seconds. Every wait has a limit (``timeout=``,
    :data:`DEFAULT_TIMEOUT` unless given; ``None`` for none) and ends with
    ``KeyboardInterrupt`` on Ctrl-C, the motors held first. Calls release the
    GIL, and one arm may be used from several threads: calls are serialised.
    """

    def __init__(self, core: "Union[_native.NativeArm, _native.NativeRemote]", config: str) -> None:
        self._core = core
        self.config = config
        self.motor_count: int = core.motor_count()
        self.model_name: str = core.model_name()
        self.gripper_present: bool = core.gripper_present()
        self._gripper_encoders: Tuple[int, int] = tuple(core.gripper_encoders())  # type: ignore
        self.gripper = Gripper(self)

    # --- Opening and closing ------------------------------------------------

    @classmethod
    def open(cls, port: Optional[int] = None, *, device: Optional[PathLike] = None,
             config: PathLike = "orvane5W.cfg", strict: bool = True) -> "Arm":
        """Opens the line to the arm and creates it from its configuration.

        The configuration is checked whole first (as ``jorvane check`` does)
        and a file with errors is refused with every error and its line,
        nothing sent; ``strict=False`` reads it as the Java binding does. A bare
        file name is looked for in the current folder, then among the installed
        samples. Opening sends only reads: the motor-kind probe, which also
        switches every motor off, waits for :meth:`calibrate` (logged on the
        ``jorvane`` logger).

        ``port`` 0 to 9 opens the device named by ``$JORVANE_COM<port>`` (else
        ``/dev/ttyS<port>``); ``device`` names the device itself (a path, or a
        :class:`jorvane.sim.VirtualArm`). Give one of the two.

        Raises :class:`LineError` (or a subclass) when the line cannot be
        opened or the arm does not answer, :class:`ConfigError` for the
        configuration.
        """
        if (port is None) == (device is None):
            raise TypeError("Arm.open takes either port= or device=")
        if port is not None:
            port = check.integer(port, "port", 0, 9)
        device_path = None if device is None else check.path(device, "device")
        config_path = check.path(config, "config")
        try:
            core = _native.NativeArm.open(port, device_path, config_path,
                                          check.flag(strict, "strict"))
        except ConfigError as error:
            locate_config_error(error, config_path)
            raise
        return cls(core, config_path)

    @classmethod
    def connect(cls, node: str, *, domain: int = 0, network: bool = False,
                timeout: float = 5.0) -> "Arm":
        """The arm that ``jorvane-serve --name <node>`` holds, used through the
        service: several programs (this one, the jorvane tool, the view) share
        one arm so. Every call is the same as over a port; reads come from the
        service's polls (the first state polled after the call), moves and
        their waits from its session. Commands need a service started with
        ``--accept-commands`` (else :class:`Error`); Ctrl-C during a wait
        holds what this program started, not the others' motions; closing
        holds its motions that still run, and so does the service when this
        program dies.

        ``domain`` is the service's DDS domain; ``network=True`` reaches one
        on another machine (as ``jorvane-serve --network``). Raises
        :class:`LineError` when no service answers within ``timeout`` seconds.
        """
        from ._remote import connect
        return connect(cls, node, domain, network, timeout)

    def close(self) -> None:
        """Closes the line. A wait another thread is in ends at once, the
        motors held, with ``RuntimeError`` in that thread."""
        self._core.close()

    @property
    def closed(self) -> bool:
        return not self._core.is_open

    def __enter__(self) -> "Arm":
        return self

    def __exit__(self, *exc_info: object) -> None:
        self.close()

    def __repr__(self) -> str:
        state = "closed" if self.closed else self._core.describe()
        return f"<jorvane.Arm {self.model_name} on {state}>"

    # --- What the configuration says ---------------------------------------

    @property
    def joint_limits(self) -> List[Tuple[float, float]]:
        """Each joint's range in degrees, (lowest, highest)."""
        return [tuple(r) for r in self._core.degree_ranges()]  # type: ignore

    @property
    def encoder_limits(self) -> List[Tuple[int, int]]:
        """Each motor's range in encoder counts, (lowest, highest)."""
        return [tuple(r) for r in self._core.encoder_ranges()]  # type: ignore

    # --- Calibration --------------------------------------------------------

    def calibrate(self, progress: Optional[Callable[[CalibrationStep], object]] = None, *,
                  timeout: Optional[float] = DEFAULT_CALIBRATION_TIMEOUT) -> None:
        """Drives every motor to its mechanical stop in the configured order,
        sets its encoders there and moves it to its starting position.

        ``progress`` is called with a :class:`CalibrationStep` as each stage
        of each motor's calibration begins; an exception it raises ends the
        calibration (motors held) and propagates. A time-out holds the
        motors and raises :class:`MotorTimeoutError`.
        """
        if progress is not None and not callable(progress):
            raise TypeError("progress must be callable")
        limit = check.timeout_ms(timeout)
        if progress is None:
            self._core.calibrate(None, limit)
            return
        report = progress
        begun: List[int] = []

        def native_progress(motor: int, stage: str) -> None:
            if motor not in begun:
                begun.append(motor)
            report(CalibrationStep(motor, len(begun) - 1, self.motor_count,
                                   CalibrationStage(stage)))

        self._core.calibrate(native_progress, limit)

    # --- Joints -------------------------------------------------------------

    def joints(self) -> List[float]:
        """Every joint's angle in degrees, read from the arm."""
        return self._core.read_degrees()

    def joint(self, motor: int) -> float:
        """One joint's angle in degrees, read from the arm."""
        return self._core.read_degree(check.motor(motor, self.motor_count))

    def encoders(self) -> List[int]:
        """Every motor's encoder position, read from the arm in one command."""
        return self._core.read_encoders()

    def encoder(self, motor: int) -> int:
        """One motor's encoder position, read from the arm."""
        return self._core.read_encoder(check.motor(motor, self.motor_count))

    def move_joint(self, motor: int, degrees: float, *, wait: bool = True,
                   timeout: Optional[float] = DEFAULT_TIMEOUT,
                   tolerance: int = DEFAULT_TOLERANCE) -> None:
        """Turns one joint to an angle; with ``wait`` returns once it is within
        ``tolerance`` counts. Raises :class:`OutOfRangeError` (nothing sent)
        outside the joint's range, :class:`MotorTimeoutError` after
        ``timeout`` seconds (the motor goes on)."""
        self._core.move_degree(check.motor(motor, self.motor_count), check.real(degrees, "degrees"),
                               check.flag(wait, "wait"), check.tolerance(tolerance),
                               check.timeout_ms(timeout))

    def move_joint_encoder(self, motor: int, target: int, *, wait: bool = True,
                           timeout: Optional[float] = DEFAULT_TIMEOUT,
                           tolerance: int = DEFAULT_TOLERANCE) -> None:
        """As :meth:`move_joint`, the target in encoder counts."""
        self._core.move_encoder(check.motor(motor, self.motor_count), check.integer(target, "target"),
                                check.flag(wait, "wait"), check.tolerance(tolerance),
                                check.timeout_ms(timeout))

    def move_joints(self, degrees: Sequence[float], *, wait: bool = True,
                    timeout: Optional[float] = DEFAULT_TIMEOUT,
                    tolerance: int = DEFAULT_TOLERANCE) -> None:
        """Moves every joint to its angle (one per motor); every target is
        checked before any is sent."""
        self._core.move_degrees(check.reals(degrees, self.motor_count, "degrees"),
                                check.flag(wait, "wait"), check.tolerance(tolerance),
                                check.timeout_ms(timeout))

    def move_joints_encoders(self, targets: Sequence[int], *, wait: bool = True,
                             timeout: Optional[float] = DEFAULT_TIMEOUT,
                             tolerance: int = DEFAULT_TOLERANCE) -> None:
        """As :meth:`move_joints`, the targets in encoder counts."""
        self._core.move_encoders(check.integers(targets, self.motor_count, "targets"),
                                 check.flag(wait, "wait"), check.tolerance(tolerance),
                                 check.timeout_ms(timeout))

    def move_joints_synchronised(self, degrees: Optional[Sequence[float]] = None, *,
                                 encoders: Optional[Sequence[int]] = None, velocity: int = 40,
                                 acceleration: int = 2, tolerance: int = DEFAULT_TOLERANCE,
                                 timeout: Optional[float] = DEFAULT_TIMEOUT) -> None:
        """Moves every joint so that all arrive about together: each motor's
        speed limit is ``velocity`` scaled by its share of the longest way, and
        restored once all have arrived. Give the targets in ``degrees`` or
        ``encoders``. Always waits; each motor has at most 5 s to arrive after
        the one before it, and ``timeout`` bounds the whole (motors held then).
        """
        if (degrees is None) == (encoders is None):
            raise TypeError("give the targets as degrees or as encoders=")
        velocity = check.integer(velocity, "velocity", 1, _SPEED_MAX)
        acceleration = check.integer(acceleration, "acceleration", 0, _SPEED_MAX)
        tolerance = check.tolerance(tolerance)
        limit = check.timeout_ms(timeout)
        if degrees is not None:
            targets = self.degrees_to_encoders(degrees)
        else:
            targets = check.integers(encoders, self.motor_count, "encoders")
        self._core.move_synchronised(targets, velocity, acceleration, tolerance, limit)

    def degrees_to_encoders(self, degrees: Sequence[float]) -> List[int]:
        """Joint angles to encoder counts, as the moves convert them."""
        return self._core.degrees_to_encoders(check.reals(degrees, self.motor_count, "degrees"))

    def encoders_to_degrees(self, encoders: Sequence[int]) -> List[float]:
        """Encoder counts to joint angles, as the reads convert them."""
        return self._core.encoders_to_degrees(check.integers(encoders, self.motor_count,
                                                             "encoders"))

    # --- Cartesian ----------------------------------------------------------

    def pose(self) -> Pose:
        """The tool point's pose, from positions read from the arm."""
        return Pose(*self._core.pose())

    def move_to(self, x: float, y: float, z: float, phi: float = 0.0, theta: float = 0.0,
                psi: float = 0.0, *, wait: bool = True,
                timeout: Optional[float] = DEFAULT_TIMEOUT) -> None:
        """Moves the tool point to a pose. Raises :class:`NoSolutionError` or
        :class:`OutOfRangeError` with nothing sent when the pose cannot be
        reached; with ``wait`` returns once every motor is within 100 counts."""
        pose = _pose(x, y, z, phi, theta, psi)
        self._core.move_to(pose, check.flag(wait, "wait"), check.timeout_ms(timeout))

    def inverse(self, x: float, y: float, z: float, phi: float = 0.0, theta: float = 0.0,
                psi: float = 0.0, *, near: Optional[Sequence[int]] = None) -> JointSolution:
        """The joint solution :meth:`move_to` would use for a pose, from the
        present positions (read from the arm) or from ``near`` (encoder counts);
        nothing moves. Raises :class:`NoSolutionError`."""
        pose = _pose(x, y, z, phi, theta, psi)
        start = None if near is None else check.integers(near, self.motor_count, "near")
        encoders = self._core.inverse(pose, start)
        return JointSolution(tuple(encoders), tuple(self._core.encoders_to_degrees(encoders)))

    # --- Sensors, limits, holding -------------------------------------------

    def sensors(self, controller: int = 0) -> Sensors:
        """Reads the gripper's sensor controller."""
        index = check.integer(controller, "controller", 0, 255)
        return Sensors.from_raw(tuple(self._core.read_sensors(index)))

    def velocity_limits(self) -> List[int]:
        """Each motor's speed limit as last set (nothing is sent)."""
        return self._core.velocity_limits()

    def set_velocity_limit(self, velocity: int, motor: Optional[int] = None) -> None:
        """Sets the positive and negative speed limit, 0 to 255, of one motor
        or of all."""
        value = check.integer(velocity, "velocity", 0, _SPEED_MAX)
        index = None if motor is None else check.motor(motor, self.motor_count)
        self._core.set_velocity_limit(index, value)

    def acceleration_limits(self) -> List[int]:
        """Each motor's acceleration limit as last set (nothing is sent)."""
        return self._core.acceleration_limits()

    def set_acceleration_limit(self, acceleration: int, motor: Optional[int] = None) -> None:
        """Sets the acceleration limit, 0 to 255, of one motor or of all."""
        value = check.integer(acceleration, "acceleration", 0, _SPEED_MAX)
        index = None if motor is None else check.motor(motor, self.motor_count)
        self._core.set_acceleration_limit(index, value)

    def hold(self) -> None:
        """Holds every motor where it stands."""
        self._core.hold()

    def motors_off(self) -> None:
        """Switches every motor off at its present position."""
        self._core.motors_off()


def _pose(*values: Any) -> List[float]:
    names = ("x", "y", "z", "phi", "theta", "psi")
    return [check.real(v, n) for v, n in zip(values, names)]

