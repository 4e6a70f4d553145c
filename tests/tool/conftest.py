"""Shared fixtures of the jorvane tool's tests: the tool, the sample
configurations and the virtual arm as a process (orvane-sim)."""

import os
import select
import subprocess
import time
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


class Sim:
    """orvane-sim on a pty, linked at a fixed path, with its control channel
    on standard input and its frame trace on standard error (a file)."""

    def __init__(self, tmp_path, *flags):
        self.link = tmp_path / "arm"
        self.trace_path = tmp_path / "sim-trace.txt"
        self._trace = open(self.trace_path, "w")
        self.process = subprocess.Popen(
            [SIM, "--link", str(self.link), "--trace", *map(str, flags)],
            stdin=subprocess.PIPE, stdout=subprocess.PIPE, stderr=self._trace)
        self._pending = b""
        self.device = self._read_line(10)
        assert self.device, "orvane-sim printed no device"

    def _read_line(self, timeout):
        deadline = time.monotonic() + timeout
        fd = self.process.stdout.fileno()
        while b"\n" not in self._pending:
            left = deadline - time.monotonic()
            ready, _, _ = select.select([fd], [], [], max(left, 0))
            chunk = os.read(fd, 4096) if ready else b""
            if not chunk:
                raise AssertionError(f"orvane-sim said nothing more (so far {self._pending!r})")
            self._pending += chunk
        line, self._pending = self._pending.split(b"\n", 1)
        return line.decode()

    def control(self, command, timeout=10):
        """One control line; returns the reply up to its 'ok' or 'error' line."""
        self.process.stdin.write((command + "\n").encode())
        self.process.stdin.flush()
        lines = []
        while True:
            line = self._read_line(timeout)
            lines.append(line)
            if line == "ok" or line.startswith("ok ") or line.startswith("error"):
                return lines

    def trace(self):
        self._trace.flush()
        return self.trace_path.read_text()

    def stop(self):
        if self.process.poll() is None:
            self.process.terminate()
            try:
                self.process.wait(timeout=10)
            except subprocess.TimeoutExpired:
                self.process.kill()
                self.process.wait(timeout=10)
        self._trace.close()


@pytest.fixture
def sim_factory(tmp_path):
    started = []

    def start(*flags, name="sim"):
        folder = tmp_path / name
        folder.mkdir()
        sim = Sim(folder, *flags)
        started.append(sim)
        return sim

    yield start
    for sim in started:
        sim.stop()


@pytest.fixture
def arm(sim_factory):
    """The five-motor sample arm, ten times faster than real time."""
    return sim_factory("--config", SAMPLE_5W, "--time-factor", "10")
