"""The library's errors as Python exceptions.

Every failure the arm library detects reaches Python as a subclass of
:class:`Error`, with the library's message and its (negative) error number in
``errno``. Bad arguments are Python's own ``ValueError``, ``TypeError`` and
``IndexError``, raised before anything is sent to the arm.
"""

from __future__ import annotations

import os
from typing import Optional


class Error(Exception):
    """Base of every error the arm library reports.

    ``errno`` is the library's error number (negative, for example -36 for a
    motor time-out); ``kind`` a short name of the failure.
    """

    def __init__(self, message: str, errno: Optional[int] = None, kind: str = "error") -> None:
        super().__init__(message)
        self.message = message
        self.errno = errno
        self.kind = kind

    @property
    def number(self) -> Optional[int]:
        """The library's error number, as ``errno``."""
        return self.errno


class OutOfRangeError(Error):
    """A target outside a motor's range; nothing was sent to the arm."""


class NoSolutionError(Error):
    """The inverse kinematics found no joint solution; nothing was sent."""


class MotorTimeoutError(Error):
    """A wait ran out of time. After a joint or Cartesian move the motors go on
    to their targets; after calibration or a synchronised move they are held."""


class MotorCrashError(Error):
    """A motor reported a crash while the call waited for it."""


class ParameterError(Error):
    """The arm refused or garbled a parameter record (APS, TPS, SCP, DYL, ...)."""


class WaitCancelledError(Error):
    """A wait was ended by its cancel check without a Python exception to show
    for it. Ctrl-C during a wait raises ``KeyboardInterrupt`` instead."""


class LineError(Error):
    """The serial line failed: the port would not open, the arm went silent,
    answers came garbled, the line was lost."""


class PortOpenError(LineError):
    """The serial port could not be opened or configured."""


class DeviceMissingError(PortOpenError):
    """The serial device does not exist (adapter unplugged, wrong name)."""


class PermissionDeniedError(PortOpenError):
    """No permission to open the serial device (join the group ``dialout``)."""


class PortBusyError(PortOpenError):
    """Another program holds the serial port."""


class SilentArmError(LineError):
    """The arm did not answer, four attempts in all."""


class BadCrcError(LineError):
    """The arm's answers failed their CRC check, four attempts in all."""


class ConfigError(Error):
    """The configuration file could not be opened or read.

    ``file`` is the file, ``line`` the 1-based line number and ``text`` the
    line's text, each where known (``None`` otherwise).
    """

    def __init__(self, message: str, errno: Optional[int] = None, kind: str = "config") -> None:
        super().__init__(message, errno, kind)
        self.file: Optional[str] = None
        self.line: Optional[int] = None
        self.text: Optional[str] = None

    def __str__(self) -> str:
        where = ""
        if self.file is not None:
            where = f" ({self.file}" + (f", line {self.line}" if self.line else "") + ")"
        return self.message + where


# The native core raises the class it finds under the library error's kind.
ERROR_CLASSES = {
    "error": Error,
    "out_of_range": OutOfRangeError,
    "no_solution": NoSolutionError,
    "motor_timeout": MotorTimeoutError,
    "motor_crash": MotorCrashError,
    "parameter": ParameterError,
    "wait_cancelled": WaitCancelledError,
    "line": LineError,
    "port_open": PortOpenError,
    "device_missing": DeviceMissingError,
    "permission_denied": PermissionDeniedError,
    "port_busy": PortBusyError,
    "line_silent": SilentArmError,
    "bad_crc": BadCrcError,
    "config": ConfigError,
}

_SYNTAX_PREFIX = "Syntax error in this line: '"


def locate_config_error(error: ConfigError, file: "os.PathLike[str] | str") -> None:
    """Fills in what the library did not say: the file and, for a syntax
    error, the line number and text."""
    if error.file is None:
        error.file = os.fspath(file)
    if not error.message.startswith(_SYNTAX_PREFIX) or not error.message.endswith("'"):
        return
    text = error.message[len(_SYNTAX_PREFIX):-1]
    error.text = text
    if error.line is not None:
        return
    try:
        with open(error.file, encoding="latin-1", newline="") as lines:
            for number, line in enumerate(lines, start=1):
                if line.rstrip("\r\n") == text:
                    error.line = number
                    return
    except OSError:
        pass
