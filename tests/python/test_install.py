"""`pip install .` and `pip wheel .` from the source tree, into fresh venvs,
offline; the installed package then used with nothing of the build tree."""

from __future__ import annotations

import json
import os
import subprocess
import sys
from pathlib import Path

import pytest

from conftest import CONFIG_5W, ROOT

STEP_LIMIT = 600  # seconds for one venv, build or install step

# Run by the venv's interpreter; prints what it found as JSON.
PROBE = r"""
import json, sys
facts = {"prefix": sys.prefix}
try:
    import numpy
    facts["numpy"] = True
except ImportError:
    facts["numpy"] = False
import jorvane
facts["file"] = jorvane.__file__
facts["version"] = jorvane.__version__
try:
    from jorvane import _build_tree
    facts["build_tree"] = True
except ImportError:
    facts["build_tree"] = False
config = sys.argv[1]
try:
    kinematics = jorvane.Kinematics(None, config)
    pose = kinematics.forward(kinematics.rest)
    facts["kinematics"] = kinematics.inverse(pose).tolist() == kinematics.rest.tolist()
except ImportError as error:
    facts["kinematics"] = "ImportError: " + str(error)
with jorvane.sim.start(config=config, time_factor=100) as sim, \
        jorvane.Arm.open(device=sim, config=config) as arm:
    facts["encoders"] = arm.encoders()
    facts["inverse"] = list(arm.inverse(300.0, 0.0, 200.0, near=[15833, 11500, 10500, 9000, 10000]).encoders)
print(json.dumps(facts))
"""


def clean_environment() -> dict:
    """Without the build tree's package on the path, pip asking no index."""
    env = {k: v for k, v in os.environ.items() if k not in ("PYTHONPATH", "PYTHONHOME")}
    env.update(PIP_DISABLE_PIP_VERSION_CHECK="1", PIP_NO_CACHE_DIR="1", PIP_NO_INPUT="1",
               CMAKE_BUILD_PARALLEL_LEVEL=env.get("CMAKE_BUILD_PARALLEL_LEVEL", "4"))
    return env


def run(*command, cwd: Path) -> str:
    done = subprocess.run([str(c) for c in command], cwd=cwd, env=clean_environment(),
                          capture_output=True, text=True, timeout=STEP_LIMIT)
    assert done.returncode == 0, f"{command} failed:\n{done.stdout[-3000:]}\n{done.stderr[-3000:]}"
    return done.stdout


def probe(venv: Path, cwd: Path) -> dict:
    return json.loads(run(venv / "bin" / "python", "-c", PROBE, CONFIG_5W, cwd=cwd).splitlines()[-1])


def expected_solution() -> list:
    """What the build tree's module answers, to compare the installed one with."""
    import jorvane

    with jorvane.sim.start(config=CONFIG_5W, time_factor=100) as sim, \
            jorvane.Arm.open(device=sim, config=CONFIG_5W) as arm:
        return list(arm.inverse(300.0, 0.0, 200.0, near=[15833, 11500, 10500, 9000, 10000]).encoders)


@pytest.mark.timeout(4 * STEP_LIMIT)
def test_pip_install_into_a_venv_with_debians_numpy(tmp_path):
    venv = tmp_path / "v"
    run("/usr/bin/python3", "-m", "venv", "--system-site-packages", venv, cwd=tmp_path)
    run(venv / "bin" / "pip", "install", "--no-build-isolation", ROOT, cwd=tmp_path)
    facts = probe(venv, tmp_path)
    assert Path(facts["file"]).is_relative_to(venv)
    import jorvane

    assert facts["version"] == jorvane.__version__
    assert facts["build_tree"] is False
    assert facts["numpy"] is True and facts["kinematics"] is True
    assert facts["encoders"] == [0, 0, 0, 0, 0]
    assert facts["inverse"] == expected_solution()


@pytest.mark.timeout(4 * STEP_LIMIT)
def test_a_wheel_for_another_python_works_without_numpy(tmp_path):
    """The first python3 on PATH when it is not Debian's (as with pyenv), in
    a venv of its own: built in pip's isolation, nothing fetched."""
    python = os.environ.get("JORVANE_OTHER_PYTHON", sys.executable)
    venv, dist = tmp_path / "w", tmp_path / "dist"
    run(python, "-m", "venv", venv, cwd=tmp_path)
    run(venv / "bin" / "pip", "wheel", "--no-index", "--no-deps", "-w", dist, ROOT, cwd=tmp_path)
    wheels = list(dist.glob("jorvane-*.whl"))
    assert len(wheels) == 1
    run(venv / "bin" / "pip", "install", "--no-index", wheels[0], cwd=tmp_path)
    facts = probe(venv, tmp_path)
    assert Path(facts["file"]).is_relative_to(venv)
    assert facts["numpy"] is False
    assert facts["kinematics"].startswith("ImportError: jorvane.Kinematics needs NumPy")
    assert facts["encoders"] == [0, 0, 0, 0, 0]
    assert facts["inverse"] == expected_solution()
