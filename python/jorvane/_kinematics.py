"""jorvane.Kinematics: an arm model's geometry without an arm."""

from __future__ import annotations

import math
from typing import TYPE_CHECKING, Optional, Tuple, Union

from . import _checks as check
from . import _native
from ._errors import ConfigError, locate_config_error

if TYPE_CHECKING:
    import os

    import numpy as np

PathLike = Union[str, "os.PathLike[str]"]
ArrayLike = Union["np.ndarray", list, tuple]


def _numpy_present() -> bool:
    try:
        import numpy  # noqa: F401  (only whether it imports)
    except ImportError:
        return False
    return True


class Kinematics:
    """Forward and inverse kinematics of one arm model, configured from an
    arm's configuration file; no arm needed. Needs NumPy (the rest of the
    package does not).

    ``model_name`` is one of "Orvane5W", "Orvane6W", "Orvane6RG", "Orvane6RT"
    (``None``: the configuration's own). Joints are encoder counts, one per
    motor (see :meth:`to_degrees`); poses are x, y, z, phi, theta, psi.
    NumPy arrays in and out; rows of a 2-D array are one case each.
    """

    def __init__(self, model_name: Optional[str] = None, config: PathLike = "orvane5W.cfg") -> None:
        if model_name is not None and not isinstance(model_name, str):
            raise TypeError("model_name must be a string")
        path = check.path(config, "config")
        if not _numpy_present():
            raise ImportError("jorvane.Kinematics needs NumPy, which this Python cannot import "
                              "(Debian's python3-numpy serves /usr/bin/python3 and the venvs made "
                              "from it with --system-site-packages)")
        try:
            self._core = _native.NativeKinematics(model_name or "", path)
        except ConfigError as error:
            locate_config_error(error, path)
            raise
        self.config = path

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
        ends = [(math.degrees(p.angle_offset), math.degrees(p.angle_end))
                for p in self._core.joint_parameters]
        return tuple((min(e), max(e)) for e in ends)

    @property
    def rest(self) -> np.ndarray:
        """The middle of every motor's range, in encoder counts: the default
        ``near``."""
        return self._core.rest

    # The checks and the shapes are the native core's: a single call costs
    # little more than its solve.

    def forward(self, joints: ArrayLike) -> np.ndarray:
        """The pose (6,) of one encoder vector, or poses (n, 6) of n rows."""
        return self._core.forward(joints)

    def inverse(self, pose: ArrayLike, near: Optional[ArrayLike] = None) -> np.ndarray:
        """The encoder targets (motors,) for a pose, the solution nearest to
        ``near`` (default :attr:`rest`). Raises :class:`NoSolutionError`."""
        return self._core.inverse(pose, near)

    def inverse_batch(self, poses: ArrayLike,
                      start: Optional[ArrayLike] = None) -> Tuple[np.ndarray, np.ndarray]:
        """Solves n poses (n, 6) in C++, each near the previous solution found
        (the first, and any after a pose without solution, near ``start``,
        default :attr:`rest`). Returns the targets (n, motors) and a bool
        array (n,) of the poses solved; a row not solved holds the vector it
        was solved near."""
        return self._core.inverse_batch(poses, start)

    def to_degrees(self, joints: ArrayLike) -> np.ndarray:
        """Encoder counts to joint angles in degrees, same shape."""
        return self._core.to_degrees(joints)

    def to_encoders(self, degrees: ArrayLike) -> np.ndarray:
        """Joint angles in degrees to encoder counts, same shape."""
        return self._core.to_encoders(degrees)

    def __repr__(self) -> str:
        return f"<jorvane.Kinematics {self.model_name} from {self.config}>"
