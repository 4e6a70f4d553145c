"""Shared fixtures of the jorvane tool's tests: the tool, the sample
configurations and the virtual arm as a process (orvane-sim)."""

import importlib.util
import os
import subprocess
from pathlib import Path

import pytest

TOOL = os.environ.get("JORVANE_TOOL", "jorvane")
SIM = os.environ.get("ORVANE_SIM", "orvane-sim")
CONFIG_DIR = Path(os.environ.get("JORVANE_CONFIG_DIR", Path(__file__).resolve().parents[2] / "config"))
SAMPLE_5W = CONFIG_DIR / "orvane5W.cfg"

# Every run of the tool gets this long at most.
RUN_LIMIT_S = 60


def run_tool(*args, timeout=RUN_LIMIT_S, **kwargs):
    return subprocess.run([TOOL, *map(str, args)], capture_output=True, text=True, timeout=timeout, **kwargs)


def _load_launcher():
    """python/jorvane/sim.py from its file: the tool's tests need no native
    module of the Python binding."""
    path = Path(__file__).resolve().parents[2] / "python" / "jorvane" / "sim.py"
    spec = importlib.util.spec_from_file_location("jorvane_sim", path)
    module = importlib.util.module_from_spec(spec)
    spec.loader.exec_module(module)
    return module


launcher = _load_launcher()


class Sim:
    """orvane-sim as the Python binding starts it, with its frame trace;
    device is its pty."""

    def __init__(self, *flags):
        self._sim = launcher.start(sim=SIM, trace=True, args=[str(f) for f in flags])
        self.device = self._sim.device

    def control(self, command, timeout=10):
        """One control line; the reply's lines, its closing "ok" included.
        A refused command fails the test."""
        return self._sim.control(command, timeout) + ["ok"]

    def trace(self):
        """The trace so far, once the lines of the tool's last frames are in."""
        return "\n".join(self._sim.settled_trace())

    def stop(self):
        self._sim.close()


@pytest.fixture
def sim_factory():
    started = []

    def start(*flags):
        sim = Sim(*flags)
        started.append(sim)
        return sim

    yield start
    for sim in started:
        sim.stop()


@pytest.fixture
def arm(sim_factory):
    """The five-motor sample arm, ten times faster than real time."""
    return sim_factory("--config", SAMPLE_5W, "--time-factor", "10")
