"""The build backend behind pyproject.toml: CMake builds the module for the
interpreter that runs this, and the package is packed into a wheel.

Only the standard library: no package index is needed, with or without
build isolation, and interpreters without setuptools or wheel build too.
CMake's own install rules choose the package's files, the same as the Debian
package's. ``-C cmake-args="-DCMAKE_BUILD_TYPE=Debug ..."`` adds arguments
to the configure step; ``CMAKE_BUILD_PARALLEL_LEVEL`` sets the build's jobs.
"""

from __future__ import annotations

import base64
import hashlib
import os
import re
import shlex
import shutil
import subprocess
import sys
import sysconfig
import tempfile
import zipfile
from pathlib import Path
from typing import Dict, List, Optional

SOURCE = Path(__file__).resolve().parents[2]
NAME = "jorvane"
SUMMARY = "Drive an Orvane robot arm over a serial line"

# Only the library and the module: the tools, the virtual arm, Java and the
# tests need packages the module does not.
_CMAKE_OPTIONS = {
    "JORVANE_BUILD_PYTHON": "ON",
    "JORVANE_BUILD_TOOLS": "OFF",
    "JORVANE_BUILD_SIM": "OFF",
    "JORVANE_BUILD_JNI": "OFF",
    "JORVANE_BUILD_SERVE": "OFF",
    "JORVANE_BUILD_TESTS": "OFF",
    "JORVANE_BUILD_BENCH": "OFF",
    "JORVANE_BUILD_EXAMPLES": "OFF",
    "JORVANE_BUILD_DOCS": "OFF",
}


def version() -> str:
    """The project's one version number, from the top CMakeLists.txt."""
    text = (SOURCE / "CMakeLists.txt").read_text(encoding="utf-8")
    found = re.search(r"project\(\s*jorvane\s+VERSION\s+([0-9][0-9.]*)", text)
    if found is None:
        raise RuntimeError("no project(jorvane VERSION ...) in CMakeLists.txt")
    return found.group(1)


def wheel_tag() -> str:
    """interpreter-abi-platform of a module built for this interpreter."""
    major, minor = sys.version_info[:2]
    implementation = sys.implementation.name
    if implementation == "cpython":
        interpreter = f"cp{major}{minor}"
        abi = interpreter + getattr(sys, "abiflags", "")
    else:
        soabi = sysconfig.get_config_var("SOABI") or f"{implementation}{major}{minor}"
        interpreter = {"pypy": "pp"}.get(implementation, implementation) + f"{major}{minor}"
        abi = "_".join(soabi.split("-")[:2]).replace(".", "_")
    platform = re.sub(r"[^A-Za-z0-9]", "_", sysconfig.get_platform())
    return f"{interpreter}-{abi}-{platform}"


def _metadata() -> str:
    return "".join(f"{key}: {value}\n" for key, value in (
        ("Metadata-Version", "2.1"),
        ("Name", NAME),
        ("Version", version()),
        ("Summary", SUMMARY),
        ("License", "Apache-2.0"),
        ("Requires-Python", ">=3.8"),
        # Only jorvane.Kinematics needs NumPy; an index may be out of reach.
        ("Provides-Extra", "kinematics"),
        ("Requires-Dist", 'numpy; extra == "kinematics"'),
    ))


def _wheel_file() -> str:
    return ("Wheel-Version: 1.0\nGenerator: jorvane_backend\nRoot-Is-Purelib: false\n"
            f"Tag: {wheel_tag()}\n")


def _dist_info() -> str:
    return f"{NAME}-{version()}.dist-info"


def _run(command: List[str]) -> None:
    print("+", shlex.join(command), flush=True)
    subprocess.run(command, check=True)


def _cmake() -> str:
    found = shutil.which("cmake")
    if found is None:
        raise RuntimeError("building jorvane needs CMake 3.25 or later "
                           "(Debian: apt-get install cmake g++ pybind11-dev python3-dev)")
    return found


def _build_package(work: Path, config_settings: Optional[Dict[str, object]]) -> Path:
    """Builds and installs the package under work; returns its folder."""
    cmake = _cmake()
    build, stage = work / "build", work / "stage"
    extra = shlex.split(str((config_settings or {}).get("cmake-args", "")))
    options = [f"-D{key}={value}" for key, value in _CMAKE_OPTIONS.items()]
    _run([cmake, "-S", str(SOURCE), "-B", str(build), "-DCMAKE_BUILD_TYPE=Release",
          f"-DPython_EXECUTABLE={sys.executable}", "-DJORVANE_PYTHON_INSTALL_DIR=.",
          *options, *extra])
    jobs = [] if "CMAKE_BUILD_PARALLEL_LEVEL" in os.environ else ["--parallel", str(os.cpu_count() or 1)]
    _run([cmake, "--build", str(build), "--target", "jorvane_python", *jobs])
    _run([cmake, "--install", str(build), "--component", "python", "--prefix", str(stage), "--strip"])
    return stage / NAME


def _record_line(name: str, data: bytes) -> str:
    digest = base64.urlsafe_b64encode(hashlib.sha256(data).digest()).rstrip(b"=").decode()
    return f"{name},sha256={digest},{len(data)}"


def _write_wheel(package: Path, wheel_directory: str) -> str:
    files = {f"{NAME}/{path.relative_to(package).as_posix()}": path.read_bytes()
             for path in sorted(package.rglob("*")) if path.is_file()}
    if not any(name.startswith(f"{NAME}/_native.") and not name.endswith(".pyi") for name in files):
        raise RuntimeError(f"the build installed no native module into {package}")
    info = _dist_info()
    files[f"{info}/METADATA"] = _metadata().encode()
    files[f"{info}/WHEEL"] = _wheel_file().encode()
    record = [_record_line(name, data) for name, data in files.items()] + [f"{info}/RECORD,,"]
    files[f"{info}/RECORD"] = ("\n".join(record) + "\n").encode()
    wheel_name = f"{NAME}-{version()}-{wheel_tag()}.whl"
    with zipfile.ZipFile(Path(wheel_directory) / wheel_name, "w", zipfile.ZIP_DEFLATED) as wheel:
        for name, data in files.items():
            entry = zipfile.ZipInfo(name, date_time=(1980, 1, 1, 0, 0, 0))
            entry.external_attr = (0o755 if name.endswith(".so") else 0o644) << 16
            entry.compress_type = zipfile.ZIP_DEFLATED
            wheel.writestr(entry, data)
    return wheel_name


# ---- The hooks pip calls --------------------------------------------------

def get_requires_for_build_wheel(config_settings: Optional[Dict[str, object]] = None) -> List[str]:
    return []


def prepare_metadata_for_build_wheel(metadata_directory: str,
                                     config_settings: Optional[Dict[str, object]] = None) -> str:
    info = Path(metadata_directory) / _dist_info()
    info.mkdir(parents=True, exist_ok=True)
    (info / "METADATA").write_text(_metadata(), encoding="utf-8")
    (info / "WHEEL").write_text(_wheel_file(), encoding="utf-8")
    return info.name


def build_wheel(wheel_directory: str, config_settings: Optional[Dict[str, object]] = None,
                metadata_directory: Optional[str] = None) -> str:
    with tempfile.TemporaryDirectory(prefix="jorvane-wheel-") as work:
        package = _build_package(Path(work), config_settings)
        return _write_wheel(package, wheel_directory)
