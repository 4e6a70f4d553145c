"""jorvane.Arm: one Orvane arm on one serial line."""

from __future__ import annotations

import os
from typing import TYPE_CHECKING, Any, Callable, List, NamedTuple, Optional, Sequence, Tuple, Union

from . import _checks as check
from . import _native
from ._errors import ConfigError, locate_config_error
from ._types import CalibrationStage, CalibrationStep, JointSolution, Pose, Sensors

if TYPE_CHECKING:
    import numpy as np

PathLike = Union[str, "os.PathLike[str]"]

#: Time limit (seconds) of a move's or the gripper's wait unless a call names
#: one; ``timeout=None`` waits without limit.
DEFAULT_TIMEOUT = 30.0
#: Time limit (seconds) of a whole calibration unless the call names one.
DEFAULT_CALIBRATION_TIMEOUT = 300.0
#: The library's arrival accuracy, in encoder counts.
DEFAULT_TOLERANCE = 100

#: The fastest tool speed (mm/s) a streamed motion may ask for unless a call names another.
DEFAULT_TOOL_SPEED_LIMIT = 50.0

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

    # --- Streamed motions ---------------------------------------------------
    #
    # Planned from where the arm stands and checked whole first: a motion
    # refused anywhere raises jorvane.Error ("Path refused at sample ...")
    # with nothing sent. The session streams the targets from a thread of its
    # own; the stop policy is the other moves' (Ctrl-C, close: the arm holds).

    def _streaming(self) -> "_native.NativeArm":
        """The session of a port of one's own: streamed motions are not
        carried out through a node."""
        if not isinstance(self._core, _native.NativeArm):
            raise RuntimeError("streamed motions need the arm's own port (Arm.open), "
                               "not a node (Arm.connect)")
        return self._core

    def move_linear(self, x: float, y: float, z: float, phi: float = 0.0, theta: float = 0.0,
                    psi: float = 0.0, *, speed: float, acceleration: float = 200.0,
                    tool_speed_limit: float = DEFAULT_TOOL_SPEED_LIMIT, wait: bool = True,
                    timeout: Optional[float] = DEFAULT_TIMEOUT) -> None:
        """The tool point along the straight line to the pose, its orientation
        interpolated, at ``speed`` (mm/s) and ``acceleration`` (mm/s²)."""
        self._streaming().move_linear(_pose(x, y, z, phi, theta, psi), check.real(speed, "speed"),
                               check.real(acceleration, "acceleration"),
                               check.real(tool_speed_limit, "tool_speed_limit"),
                               check.flag(wait, "wait"), check.timeout_ms(timeout))

    def move_path(self, poses: Any, *, speed: float, blend_radius: float = 0.0,
                  acceleration: float = 200.0,
                  tool_speed_limit: float = DEFAULT_TOOL_SPEED_LIMIT, wait: bool = True,
                  timeout: Optional[float] = DEFAULT_TIMEOUT) -> None:
        """Straight lines through the poses (an array of shape (n, 6): x, y, z,
        phi, theta, psi), from where the tool stands, each corner rounded
        within ``blend_radius`` (mm) without stopping; 0 stops at each."""
        self._streaming().move_path(_poses(poses), check.real(blend_radius, "blend_radius"),
                             check.real(speed, "speed"), check.real(acceleration, "acceleration"),
                             check.real(tool_speed_limit, "tool_speed_limit"),
                             check.flag(wait, "wait"), check.timeout_ms(timeout))

    def move_joint_path(self, waypoints: Any, *, speed_fraction: float = 0.5, wait: bool = True,
                        timeout: Optional[float] = DEFAULT_TIMEOUT) -> None:
        """Straight joint-space lines through the waypoints (degrees, an array
        of shape (n, motors of the model)), stopping at each, at
        ``speed_fraction`` of the joints' limits."""
        self._streaming().move_joint_path(_rows(waypoints, "waypoints"),
                                   check.real(speed_fraction, "speed_fraction"),
                                   check.flag(wait, "wait"), check.timeout_ms(timeout))

    def follow_trajectory(self, times: Any, positions: Any, velocities: Any = None, *,
                          tolerances: Any = None, wait: bool = True,
                          timeout: Optional[float] = DEFAULT_TIMEOUT) -> None:
        """The points on time: ``times`` (s from now, shape (n,)), ``positions``
        (degrees, shape (n, motors of the model)), optional ``velocities``
        (degrees/s, the same shape). A joint farther than its tolerance
        (degrees, one per motor) from a point within a stream period of its
        time ends the motion, the arm held; with ``wait`` that raises
        jorvane.Error naming the joint, the point and by how much."""
        self._streaming().follow_trajectory(_values(times, "times"), _rows(positions, "positions"),
                                     _optional_rows(velocities, "velocities"),
                                     [] if tolerances is None else _values(tolerances, "tolerances"),
                                     check.flag(wait, "wait"), check.timeout_ms(timeout))

    def servo(self, encoders: Sequence[int]) -> None:
        """Streams every motor towards these encoder targets: the newest wins,
        within the joints' speed and acceleration limits, never more than a
        short segment ahead of the arm, so that a program that dies leaves the
        arm at rest. Returns at once; :meth:`hold` ends the stream."""
        self._streaming().servo(check.integers(encoders, self.motor_count, "encoders"))

    def servo_pose(self, x: float, y: float, z: float, phi: float = 0.0, theta: float = 0.0,
                   psi: float = 0.0) -> None:
        """:meth:`servo` to the pose's joint targets, solved nearest the last."""
        self._streaming().servo_pose(_pose(x, y, z, phi, theta, psi))

    def plan_linear(self, x: float, y: float, z: float, phi: float = 0.0, theta: float = 0.0,
                    psi: float = 0.0, *, speed: float, acceleration: float = 200.0,
                    tool_speed_limit: float = DEFAULT_TOOL_SPEED_LIMIT) -> "PlannedMotion":
        """The dry run of :meth:`move_linear`: its samples, or why it is refused."""
        return self.plan_path([_pose(x, y, z, phi, theta, psi)], speed=speed,
                              acceleration=acceleration, tool_speed_limit=tool_speed_limit)

    def plan_path(self, poses: Any, *, speed: float, blend_radius: float = 0.0,
                  acceleration: float = 200.0,
                  tool_speed_limit: float = DEFAULT_TOOL_SPEED_LIMIT) -> "PlannedMotion":
        """The dry run of :meth:`move_path`; nothing moves."""
        return PlannedMotion._of(self._streaming().plan_path(
            _poses(poses), check.real(blend_radius, "blend_radius"), check.real(speed, "speed"),
            check.real(acceleration, "acceleration"),
            check.real(tool_speed_limit, "tool_speed_limit")))

    def plan_joint_path(self, waypoints: Any, *, speed_fraction: float = 0.5) -> "PlannedMotion":
        """The dry run of :meth:`move_joint_path`; nothing moves."""
        return PlannedMotion._of(self._streaming().plan_joint_path(
            _rows(waypoints, "waypoints"), check.real(speed_fraction, "speed_fraction")))

    def plan_trajectory(self, times: Any, positions: Any,
                        velocities: Any = None) -> "PlannedMotion":
        """The dry run of :meth:`follow_trajectory`; nothing moves."""
        return PlannedMotion._of(self._streaming().plan_trajectory(
            _values(times, "times"), _rows(positions, "positions"),
            _optional_rows(velocities, "velocities")))


class PlannedMotion(NamedTuple):
    """What a streamed motion would send: the sample ``times`` (s, shape
    (n,)), the tool ``poses`` (shape (n, 6)) and the ``encoders`` targets
    (shape (n, motors of the model)); ``refusal`` says why it would be
    refused (the samples are those before it), None when it passes."""

    times: "np.ndarray"
    poses: "np.ndarray"
    encoders: "np.ndarray"
    refusal: Optional[str]

    @staticmethod
    def _of(plan: Tuple[List[float], List[Tuple[float, ...]], List[List[int]], str]
            ) -> "PlannedMotion":
        import numpy as np

        times, poses, encoders, refusal = plan
        return PlannedMotion(np.asarray(times, dtype=float),
                             np.asarray(poses, dtype=float).reshape(-1, 6),
                             np.asarray(encoders, dtype=np.int32).reshape(len(times), -1),
                             refusal or None)


def _values(values: Any, name: str) -> List[float]:
    import numpy as np

    array = np.asarray(values, dtype=float)
    if array.ndim != 1 or not np.all(np.isfinite(array)):
        raise ValueError(f"{name} must be a finite one-dimensional array")
    return array.tolist()


def _rows(values: Any, name: str, width: Optional[int] = None) -> List[List[float]]:
    import numpy as np

    array = np.asarray(values, dtype=float)
    if array.ndim != 2 or (width is not None and array.shape[1] != width):
        wanted = "(n, m)" if width is None else f"(n, {width})"
        raise ValueError(f"{name} must have the shape {wanted}, not {array.shape}")
    if not np.all(np.isfinite(array)):
        raise ValueError(f"{name} must be finite")
    return array.tolist()


def _optional_rows(values: Any, name: str) -> List[List[float]]:
    return [] if values is None else _rows(values, name)


def _poses(poses: Any) -> List[List[float]]:
    return _rows(poses, "poses", 6)


def _pose(*values: Any) -> List[float]:
    names = ("x", "y", "z", "phi", "theta", "psi")
    return [check.real(v, n) for v, n in zip(values, names)]

