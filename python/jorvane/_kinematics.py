"""jorvane.Kinematics: an arm model's geometry without an arm."""

from __future__ import annotations

import os
from typing import Optional, Tuple, Union

import numpy as np

from . import _native
from ._errors import ConfigError, locate_config_error

PathLike = Union[str, "os.PathLike[str]"]
ArrayLike = Union[np.ndarray, list, tuple]

_INT32 = np.iinfo(np.int32)


def _encoder_array(values: ArrayLike, name: str) -> np.ndarray:
    array = np.asarray(values)
    if array.dtype == np.bool_ or not (np.issubdtype(array.dtype, np.integer) or array.size == 0):
        raise TypeError(f"{name} must hold integer encoder counts, not {array.dtype}")
    if array.size and (array.min() < _INT32.min or array.max() > _INT32.max):
        raise ValueError(f"{name} must fit in 32 bits")
    return np.ascontiguousarray(array, dtype=np.int32)


def _real_array(values: ArrayLike, name: str) -> np.ndarray:
    array = np.asarray(values)
    if array.dtype == np.bool_ or not np.issubdtype(array.dtype, np.number) \
            or np.issubdtype(array.dtype, np.complexfloating):
        raise TypeError(f"{name} must hold real numbers, not {array.dtype}")
    array = np.ascontiguousarray(array, dtype=np.float64)
    if not np.all(np.isfinite(array)):
        raise ValueError(f"{name} must be finite")
    return array


class Kinematics:
    """Forward and inverse kinematics of one arm model, configured from an
    arm's configuration file; no arm needed.

    ``model_name`` is one of "Orvane5W", "Orvane6W", "Orvane6RG", "Orvane6RT"
    (``None``: the configuration's own). Joints are encoder counts, one per
    motor (see :meth:`to_degrees`); poses are x, y, z, phi, theta, psi.
    NumPy arrays in and out; rows of a 2-D array are one case each.
    """

    def __init__(self, model_name: Optional[str] = None, config: PathLike = "orvane5W.cfg") -> None:
        if model_name is not None and not isinstance(model_name, str):
            raise TypeError("model_name must be a string")
        path = os.fspath(config)
        if not isinstance(path, str):
            raise TypeError("config must be a path")
        try:
            self._core = _native.NativeKinematics(model_name or "", path)
        except ConfigError as error:
            locate_config_error(error, path)
            raise
        self.config = path
        middle = [np.degrees((p.angle_offset + p.angle_end) / 2) for p in self._core.joint_parameters]
        self._rest = self._core.to_encoders(np.array([middle]))[0]

    @property
    def model_name(self) -> str:
        return self._core.model_name

    @property
    def motor_count(self) -> int:
        return self._core.motor_count

    @property
    def segment_lengths(self) -> Tuple[float, ...]:
        return tuple(self._core.segment_lengths)

    @property
    def joint_limits(self) -> Tuple[Tuple[float, float], ...]:
        """Each joint's range in degrees, (lowest, highest)."""
        ends = [np.degrees((p.angle_offset, p.angle_end)) for p in self._core.joint_parameters]
        return tuple((float(min(e)), float(max(e))) for e in ends)

    @property
    def rest(self) -> np.ndarray:
        """The middle of every motor's range, in encoder counts: the default
        ``near``."""
        return self._rest.copy()

    def _rows(self, array: np.ndarray, width: int, name: str) -> Tuple[np.ndarray, bool]:
        if array.ndim == 1 and array.shape[0] == width:
            return array.reshape(1, width), True
        if array.ndim == 2 and array.shape[1] == width:
            return array, False
        raise ValueError(f"{name} must have shape ({width},) or (n, {width}), not {array.shape}")

    def forward(self, joints: ArrayLike) -> np.ndarray:
        """The pose (6,) of one encoder vector, or poses (n, 6) of n rows."""
        rows, single = self._rows(_encoder_array(joints, "joints"), self.motor_count, "joints")
        poses = self._core.forward(rows)
        return poses[0] if single else poses

    def inverse(self, pose: ArrayLike, near: Optional[ArrayLike] = None) -> np.ndarray:
        """The encoder targets (motors,) for a pose, the solution nearest to
        ``near`` (default :attr:`rest`). Raises :class:`NoSolutionError`."""
        target = _real_array(pose, "pose")
        if target.shape != (6,):
            raise ValueError(f"pose must have shape (6,), not {target.shape}")
        start = self._near(near)
        return self._core.inverse(target, start)

    def inverse_batch(self, poses: ArrayLike,
                      start: Optional[ArrayLike] = None) -> Tuple[np.ndarray, np.ndarray]:
        """Solves n poses (n, 6) in C++, each near the previous solution found
        (the first, and any after a pose without solution, near ``start``,
        default :attr:`rest`). Returns the targets (n, motors) and a bool
        array (n,) of the poses solved; a row not solved holds the vector it
        was solved near."""
        rows = _real_array(poses, "poses")
        if rows.ndim != 2 or rows.shape[1] != 6:
            raise ValueError(f"poses must have shape (n, 6), not {rows.shape}")
        targets, found = self._core.inverse_batch(rows, self._near(start))
        return targets, found

    def to_degrees(self, joints: ArrayLike) -> np.ndarray:
        """Encoder counts to joint angles in degrees, same shape."""
        rows, single = self._rows(_encoder_array(joints, "joints"), self.motor_count, "joints")
        degrees = self._core.to_degrees(rows)
        return degrees[0] if single else degrees

    def to_encoders(self, degrees: ArrayLike) -> np.ndarray:
        """Joint angles in degrees to encoder counts, same shape."""
        rows, single = self._rows(_real_array(degrees, "degrees"), self.motor_count, "degrees")
        encoders = self._core.to_encoders(rows)
        return encoders[0] if single else encoders

    def _near(self, near: Optional[ArrayLike]) -> np.ndarray:
        if near is None:
            return self.rest
        start = _encoder_array(near, "near")
        if start.shape != (self.motor_count,):
            raise ValueError(f"near must have shape ({self.motor_count},), not {start.shape}")
        return start

    def __repr__(self) -> str:
        return f"<jorvane.Kinematics {self.model_name} from {self.config}>"
