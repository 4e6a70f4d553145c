"""orvane-sim as a job of an interactive shell (bash in tmux): in the
background it serves without touching the terminal, so the tool reaches it;
kill, a hang-up, or Ctrl-Z, bg and kill end it with its link removed."""

import os
import re
import shutil
import signal
import sys
import time
from pathlib import Path

import pytest

# The tool's terminal tests own the tmux driver.
sys.path.insert(0, str(Path(__file__).resolve().parents[1] / "tool"))
from test_terminal import PROMPT, Tmux  # noqa: E402

SIM = os.environ.get("ORVANE_SIM", "orvane-sim")
TOOL = os.environ.get("JORVANE_TOOL", "jorvane")
CONFIG_DIR = Path(os.environ.get("JORVANE_CONFIG_DIR", Path(__file__).resolve().parents[2] / "config"))
SAMPLE_5W = CONFIG_DIR / "orvane5W.cfg"

pytestmark = pytest.mark.skipif(shutil.which("tmux") is None, reason="tmux is not installed")


def wait_until(condition, what, timeout=20):
    deadline = time.monotonic() + timeout
    while not condition():
        assert time.monotonic() < deadline, "waited in vain for " + what
        time.sleep(0.05)


class Job:
    """The shell in tmux with one orvane-sim started from it."""

    def __init__(self, folder):
        self.shell = Tmux(folder)
        self.link = folder / "arm"
        self.pid = None
        self._marks = 0

    def start(self, background):
        self.shell.type(f"{SIM} --config {SAMPLE_5W} --link {self.link}" + (" &" if background else ""))
        wait_until(self.link.exists, "the link")
        self.pid = self._sim_pid()

    def _sim_pid(self):
        """The sim serving this link, for the clean-up should a test fail."""
        for entry in os.listdir("/proc"):
            if entry.isdigit():
                try:
                    command = Path(f"/proc/{entry}/cmdline").read_bytes().split(b"\0")
                except OSError:
                    continue
                if str(self.link).encode() in command and command[0].endswith(b"orvane-sim"):
                    return int(entry)
        raise AssertionError("no orvane-sim serving " + str(self.link))

    def run(self, line):
        """Types a command line; returns the screen once it has finished."""
        self._marks += 1
        mark = f"done-{self._marks} rc="
        self.shell.type(f"{line}; echo {mark}$?")
        lines = self.shell.wait_for(lambda lines: any(l.startswith(mark) for l in lines))
        return lines, int(next(l for l in lines if l.startswith(mark))[len(mark):])

    def probe(self):
        lines, rc = self.run(f"JORVANE_COM3={self.link} {TOOL} probe --port 3 --config {SAMPLE_5W}")
        assert rc == 0, "\n".join(lines)
        assert any(re.match(r"firmware\s+version 4 revision 42", l) for l in lines), "\n".join(lines)

    def job_state(self):
        lines, _ = self.run("jobs")
        return "\n".join(l for l in lines if l.startswith("[1]"))

    def close(self):
        if self.pid is not None:
            try:
                os.kill(self.pid, signal.SIGKILL)
            except ProcessLookupError:
                pass
        self.shell.close()


@pytest.fixture
def job(tmp_path):
    started = Job(tmp_path)
    yield started
    started.close()


@pytest.mark.parametrize("stop", ["kill %1", "kill -HUP %1"])
def test_a_background_sim_serves_and_its_signal_removes_the_link(job, stop):
    job.start(background=True)
    job.probe()
    job.probe()  # the shell read a line in between, and the sim is still there
    assert "Running" in job.job_state()
    _, rc = job.run(f"{stop}; wait %1")
    assert rc == 0  # ended by its own hand, not by the signal
    assert not job.link.exists()
    assert not any("Stopped" in l for l in job.shell.screen())


def test_a_foreground_sim_reads_the_terminal_until_it_is_sent_to_the_background(job):
    job.start(background=False)
    job.shell.type("status")
    job.shell.wait_for_text("motor 4 slave 5 status 0")
    job.shell.keys("C-z")
    job.shell.wait_for(lambda lines: any("Stopped" in l for l in lines)
                       and [l for l in lines if l.strip()][-1].startswith(PROMPT))
    job.run("bg")
    job.probe()
    assert "Running" in job.job_state()
    _, rc = job.run("kill %1; wait %1")
    assert rc == 0
    assert not job.link.exists()
