"""Shared fixtures of the jorvane tool's tests: the tool, the sample
configurations and the virtual arm as a process (orvane-sim)."""

import os
import sys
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


# The Python binding's launcher from its file: the tool's tests need no
# native module of the Python binding.
sys.path.insert(0, str(Path(__file__).resolve().parents[1] / "support"))
import launcher_module  # noqa: E402

launcher = launcher_module.load()


class Sim:
    """orvane-sim as the Python binding starts it, with its frame trace;
    device is its pty."""

    def __init__(self, *flags):
        self._sim = launcher.start(sim=SIM, trace=True, args=[str(f) for f in flags])
        self.device = self._sim.device

    @property
    def process(self):
        """The sim's process, for the tests that pull the arm away."""
        return self._sim._process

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
