"""The tool in a real terminal (tmux): monitor's live table, calibrate's
progress, Ctrl-C during a jog."""

import os
import re
import shutil
import subprocess
import time

import pytest

from conftest import SAMPLE_5W, TOOL

pytestmark = pytest.mark.skipif(shutil.which("tmux") is None, reason="tmux is not installed")

PROMPT = "READY$"


class Tmux:
    """One tmux server of its own with one window running a plain bash."""

    def __init__(self, folder, width=150, height=40):
        self.folder = folder
        self.socket = f"jorvane-test-{os.getpid()}-{id(self)}"
        self._tmux("new-session", "-d", "-s", "main", "-x", str(width), "-y", str(height),
                   f"env -i PATH={os.environ['PATH']} HOME={folder} TERM=xterm PS1='{PROMPT} ' "
                   "bash --norc --noprofile")
        self.wait_for(lambda lines: any(l.startswith(PROMPT) for l in lines))

    def _tmux(self, *args):
        return subprocess.run(["tmux", "-L", self.socket, "-f", "/dev/null", *args],
                              capture_output=True, text=True, timeout=10, check=True).stdout

    def type(self, text):
        self._tmux("send-keys", "-t", "main", "-l", text)
        self._tmux("send-keys", "-t", "main", "Enter")

    def keys(self, *keys):
        self._tmux("send-keys", "-t", "main", *keys)

    def screen(self):
        return self._tmux("capture-pane", "-p", "-t", "main").splitlines()

    def wait_for(self, condition, timeout=30):
        deadline = time.monotonic() + timeout
        while time.monotonic() < deadline:
            lines = self.screen()
            if condition(lines):
                return lines
            time.sleep(0.1)
        raise AssertionError("the screen never showed what was expected:\n" + "\n".join(self.screen()))

    def wait_for_text(self, text, timeout=30):
        return self.wait_for(lambda lines: any(text in l for l in lines), timeout)

    def close(self):
        subprocess.run(["tmux", "-L", self.socket, "kill-server"], capture_output=True, timeout=10)


@pytest.fixture
def tmux(tmp_path):
    terminal = Tmux(tmp_path)
    yield terminal
    terminal.close()


def masked(lines):
    """The screen with every value (numbers, status words) replaced and blank
    runs made one, so that only its layout is left."""
    values = r"-?\d+(\.\d+)?|\b(idle|at rest|moving|crashed|yes|no)\b"
    return [" ".join(re.sub(values, "#", line).split()) for line in lines]


def motor_row(lines, motor):
    return next(l.split() for l in lines if re.match(rf"{motor}\s+{motor + 1}\s", l))


def tool(sim, *args):
    return f"{TOOL} {' '.join(args)} --device {sim.device} --config {SAMPLE_5W}"


def test_monitor_redraws_in_place_and_leaves_the_terminal_as_it_was(tmux, arm, tmp_path):
    tmux.type(f"stty -g > {tmp_path}/before; " + tool(arm, "monitor", "--rate", "20") + "; echo rc=$?")
    first = tmux.wait_for(lambda lines: lines and lines[0].startswith("jorvane monitor")
                          and any(re.match(r"4\s+5\s", l) for l in lines))
    assert "refresh" in first[0] and "line limit" in first[0]

    # A joint moved by another hand shows up in the table.
    arm.control("position 2 1234")
    second = tmux.wait_for(lambda lines: lines[0].startswith("jorvane monitor")
                           and motor_row(lines, 2)[2] == "1234")
    assert motor_row(first, 2)[2] != "1234"
    # Redrawn in place: the same layout on the same lines, only values differ.
    assert masked(second) == masked(first)
    assert second != first

    tmux.keys("q")
    tmux.wait_for_text("rc=0")
    # The shell's prompt is back, below the command, and the table's screen is gone.
    after = tmux.wait_for(lambda lines: [l for l in lines if l.strip()][-1].startswith(PROMPT))
    assert not any(l.startswith("jorvane monitor") for l in after)
    tmux.type(f"stty -g > {tmp_path}/after; cmp {tmp_path}/before {tmp_path}/after && echo SAME-TERMINAL")
    tmux.wait_for(lambda lines: "SAME-TERMINAL" in lines)


def test_ctrl_c_leaves_monitor_with_130_and_the_terminal_restored(tmux, arm, tmp_path):
    tmux.type(f"stty -g > {tmp_path}/before; " + tool(arm, "monitor") + "; echo rc=$?")
    tmux.wait_for(lambda lines: lines and lines[0].startswith("jorvane monitor"))
    tmux.keys("C-c")
    tmux.wait_for_text("rc=130")
    tmux.type(f"stty -g > {tmp_path}/after; cmp {tmp_path}/before {tmp_path}/after && echo SAME-TERMINAL")
    tmux.wait_for(lambda lines: "SAME-TERMINAL" in lines)


def test_calibrate_asks_then_shows_its_progress(tmux, sim_factory):
    sim = sim_factory("--config", SAMPLE_5W, "--time-factor", "40")
    tmux.type(tool(sim, "calibrate") + "; echo rc=$?")
    tmux.wait_for_text("[y/N]")
    tmux.type("y")
    lines = tmux.wait_for_text("rc=0", timeout=90)
    text = "\n".join(lines)
    steps = re.findall(r"\] motor (\d) \(slave \d\): (searching the stop|moving to the start position|done)", text)
    # Orders 4, 3, 2, 1, 0: motor 4 first.
    assert steps == [(m, s) for m in "43210" for s in ("searching the stop", "moving to the start position", "done")]
    assert all(f"motor {m} (slave {int(m) + 1}): waiting for its turn" in text for m in "01234")
    assert "calibrated:" in text
    assert re.search(r"^\s+4\s+5\s+10000\s", text, re.M)  # the gripper motor at its start position


def test_ctrl_c_during_jog_holds_the_motor(tmux, sim_factory):
    sim = sim_factory("--config", SAMPLE_5W)  # real time: the move takes seconds
    tmux.type(tool(sim, "jog", "0", "150") + "; echo rc=$?")
    tmux.wait_for_text("motor 0: to 150.0 degrees")
    deadline = time.monotonic() + 10
    while "status 152" not in sim.control("status")[0]:
        assert time.monotonic() < deadline, "motor 0 never started moving"
        time.sleep(0.05)
    tmux.keys("C-c")
    lines = tmux.wait_for_text("rc=130")
    assert any("interrupted: every motor was told to hold where it stands" in l for l in lines)
    assert not any("stands at" in l for l in lines)

    trace = sim.trace()
    target = re.search(r"C slave 1 target (-?\d+) flag 24", trace)
    assert target, trace
    hold = re.search(r"C slave 1 target (-?\d+) flag 8", trace[target.end():])
    assert hold, "no hold command after the jog's target:\n" + trace[target.end():]
    assert int(hold.group(1)) != int(target.group(1))  # held short of the target
    status = sim.control("status")[0]
    assert "flag 8" in status
