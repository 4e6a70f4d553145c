"""Values the arm hands back: poses, joint solutions, sensor readings."""

from __future__ import annotations

import enum
from dataclasses import dataclass
from typing import NamedTuple, Tuple


class Pose(NamedTuple):
    """The tool point: x, y, z in the unit of the configuration's segment
    lengths, and the tool's orientation phi, theta, psi in radians."""

    x: float
    y: float
    z: float
    phi: float = 0.0
    theta: float = 0.0
    psi: float = 0.0


@dataclass(frozen=True)
class JointSolution:
    """The joint targets a Cartesian move would send, one per motor."""

    encoders: Tuple[int, ...]
    degrees: Tuple[float, ...]


class CalibrationStage(enum.Enum):
    """What calibration is doing with a motor."""

    SEARCHING_STOP = "searching_stop"    #: driving towards its mechanical stop
    MOVING_TO_START = "moving_to_start"  #: the stop found, on its way to its start
    DONE = "done"                        #: calibrated, at its starting position
    SKIPPED = "skipped"                  #: not enabled: nothing sent, counted as calibrated


@dataclass(frozen=True)
class CalibrationStep:
    """What ``Arm.calibrate``'s progress callback hears as each stage of a
    motor's calibration begins: motor ``motor``, the ``step``-th motor (from
    0) of ``steps``, and its ``stage``."""

    motor: int
    step: int
    steps: int
    stage: CalibrationStage

    @property
    def finished(self) -> bool:
        """True once the motor is calibrated (done or skipped)."""
        return self.stage in (CalibrationStage.DONE, CalibrationStage.SKIPPED)


def proximity_of(reading: int) -> int:
    """The gripper's proximity scale: reading / 13, cut toward zero, plus 31."""
    quotient = abs(reading) // 13
    return (quotient if reading >= 0 else -quotient) + 31


# Which raw readings the proximity and force values come from, left and right.
_PROXIMITY_LEFT = (0, 1, 4, 5, 11)
_PROXIMITY_RIGHT = (8, 9, 12, 13, 11)
_FORCE_LEFT = (6, 7)
_FORCE_RIGHT = (14, 15)
_FULL_SET = 16


@dataclass(frozen=True)
class Sensors:
    """One reading of the gripper's sensor controller.

    ``raw`` holds the sixteen values 0 to 255 as read (readings 0 to 7 the
    left side, 8 to 15 the right). ``proximity`` and ``force`` are
    ``(left, right)`` pairs: five proximity values on the proximity scale and
    two raw force values per side; both are empty when the controller reports
    fewer than sixteen values.
    """

    raw: Tuple[int, ...]
    proximity: Tuple[Tuple[int, ...], Tuple[int, ...]]
    force: Tuple[Tuple[int, ...], Tuple[int, ...]]

    @classmethod
    def from_raw(cls, raw: Tuple[int, ...]) -> "Sensors":
        if len(raw) < _FULL_SET:
            return cls(tuple(raw), ((), ()), ((), ()))
        return cls(
            tuple(raw),
            (tuple(proximity_of(raw[i]) for i in _PROXIMITY_LEFT),
             tuple(proximity_of(raw[i]) for i in _PROXIMITY_RIGHT)),
            (tuple(raw[i] for i in _FORCE_LEFT), tuple(raw[i] for i in _FORCE_RIGHT)),
        )

    @property
    def left(self) -> Tuple[int, ...]:
        return self.raw[:8]

    @property
    def right(self) -> Tuple[int, ...]:
        return self.raw[8:16]

    @property
    def gripping(self) -> bool:
        """Both inner proximity sensors near (above 240) and both tip force
        sensors pressed (above 200)."""
        if len(self.raw) < _FULL_SET:
            return False
        r = self.raw
        return r[1] > 240 and r[9] > 240 and r[7] > 200 and r[15] > 200
