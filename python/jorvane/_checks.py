"""Argument checks: every bad argument is refused here, before the arm hears
of it, with Python's own exception."""

from __future__ import annotations

import math
import numbers
import os
from typing import Any, List, Optional, Sequence

INT32_MIN = -(2 ** 31)
INT32_MAX = 2 ** 31 - 1
# The library counts time limits in int32 milliseconds.
MAX_TIMEOUT_S = INT32_MAX / 1000.0


def _is_bool(value: Any) -> bool:
    return isinstance(value, bool) or type(value).__name__ == "bool_"


def integer(value: Any, name: str, low: int = INT32_MIN, high: int = INT32_MAX) -> int:
    if _is_bool(value) or not isinstance(value, numbers.Integral):
        raise TypeError(f"{name} must be an integer, not {type(value).__name__}")
    number = int(value)
    if not low <= number <= high:
        raise ValueError(f"{name} must be from {low} to {high}, not {number}")
    return number


def real(value: Any, name: str) -> float:
    if _is_bool(value) or not isinstance(value, numbers.Real):
        raise TypeError(f"{name} must be a number, not {type(value).__name__}")
    number = float(value)
    if not math.isfinite(number):
        raise ValueError(f"{name} must be finite, not {number}")
    return number


def motor(value: Any, count: int) -> int:
    if _is_bool(value) or not isinstance(value, numbers.Integral):
        raise TypeError(f"motor index must be an integer, not {type(value).__name__}")
    index = int(value)
    if not 0 <= index < count:
        raise IndexError(f"motor index {index} outside 0 to {count - 1}")
    return index


def timeout_ms(value: Optional[Any]) -> int:
    """Seconds to the library's milliseconds; None is no limit (0)."""
    if value is None:
        return 0
    seconds = real(value, "timeout")
    if seconds <= 0 or seconds > MAX_TIMEOUT_S:
        raise ValueError(f"timeout must be above 0 and at most {MAX_TIMEOUT_S:.0f} s "
                         f"(None for no limit), not {seconds}")
    # Never 0: that would mean no limit.
    return max(1, math.ceil(seconds * 1000.0))


def tolerance(value: Any) -> int:
    return integer(value, "tolerance", 1, 65535)


def flag(value: Any, name: str) -> bool:
    if not _is_bool(value):
        raise TypeError(f"{name} must be True or False, not {type(value).__name__}")
    return bool(value)


def path(value: Any, name: str) -> str:
    """A path as text; NUL refused as Python's file functions refuse it,
    since the C library would read only the part before it: another file."""
    try:
        text = os.fspath(value)
    except TypeError:
        raise TypeError(f"{name} must be a path, not {type(value).__name__}") from None
    if not isinstance(text, str):
        raise TypeError(f"{name} must be a path as text, not {type(text).__name__}")
    if "\0" in text:
        raise ValueError(f"{name}: embedded null character in path")
    return text


def _sequence(values: Any, count: int, name: str) -> Sequence[Any]:
    if isinstance(values, (str, bytes)) or not hasattr(values, "__len__") \
            or not hasattr(values, "__iter__"):
        raise TypeError(f"{name} must be a sequence of {count} numbers")
    if len(values) != count:
        raise ValueError(f"{name} must hold {count} values, not {len(values)}")
    return list(values)


def reals(values: Any, count: int, name: str) -> List[float]:
    return [real(v, f"{name}[{i}]") for i, v in enumerate(_sequence(values, count, name))]


def integers(values: Any, count: int, name: str) -> List[int]:
    return [integer(v, f"{name}[{i}]") for i, v in enumerate(_sequence(values, count, name))]
