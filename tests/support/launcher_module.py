"""python/jorvane/sim.py and the plain module it needs, loaded from their
files as a package of their own: tests of the tool and of the sim drive the
virtual arm through the Python binding's launcher without its native module."""

import importlib.machinery
import sys
import types
from pathlib import Path

_FOLDER = Path(__file__).resolve().parents[2] / "python" / "jorvane"
_PACKAGE = "jorvane_launcher"


def load():
    if _PACKAGE + ".sim" in sys.modules:
        return sys.modules[_PACKAGE + ".sim"]
    package = types.ModuleType(_PACKAGE)
    package.__path__ = [str(_FOLDER)]
    sys.modules[_PACKAGE] = package
    for name in ("_checks", "sim"):
        full = f"{_PACKAGE}.{name}"
        path = str(_FOLDER / f"{name}.py")
        module = types.ModuleType(full)
        module.__file__ = path
        module.__package__ = _PACKAGE
        sys.modules[full] = module
        importlib.machinery.SourceFileLoader(full, path).exec_module(module)
    return sys.modules[_PACKAGE + ".sim"]
