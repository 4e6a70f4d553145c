"""jorvane.Arm.connect: a script through jorvane-serve, beside the jorvane tool,
on the virtual arm; every program on the loopback interface, in a DDS domain
of the test's own."""

from __future__ import annotations

import csv
import fcntl
import os
import re
import signal
import subprocess
import tempfile
import time
from pathlib import Path
from typing import Iterator, List, Tuple

import pytest

import jorvane
from conftest import CONFIG_5W, FAST, interrupt_main_when

SERVE = os.environ.get("JORVANE_SERVE", "")
TOOL = os.environ.get("JORVANE_TOOL", "")
pytestmark = pytest.mark.skipif(not (SERVE and TOOL), reason="jorvane-serve is not built")

NAME = "pyarm"
HOLD = re.compile(r"^C slave (\d) target -?\d+ flag 8$")
# The test domains the C++ tests take too, one lock file each.
FIRST_DOMAIN, LAST_DOMAIN = 100, 232


class Service:
    """orvane-sim, paced as a cable is, and jorvane-serve on it."""

    def __init__(self, sim: jorvane.sim.VirtualArm, extra: List[str]) -> None:
        self.sim = sim
        self.folder = tempfile.TemporaryDirectory(prefix="jorvane-remote-")
        self._lock, self.domain = _free_domain()
        self.log = open(Path(self.folder.name) / "serve.log", "w+")
        self.process = subprocess.Popen(
            [SERVE, "--device", sim.device, "--config", str(CONFIG_5W), "--name", NAME,
             "--domain", str(self.domain), *extra],
            stdout=self.log, stderr=subprocess.STDOUT)

    def connect(self, **options) -> jorvane.Arm:
        return jorvane.Arm.connect(NAME, domain=self.domain, timeout=20, **options)

    def tool(self, *args: str) -> List[str]:
        return [TOOL, "--node", NAME, "--domain", str(self.domain), *args]

    def output(self) -> str:
        self.log.seek(0)
        return self.log.read()

    def close(self) -> None:
        self.process.send_signal(signal.SIGTERM)
        try:
            assert self.process.wait(timeout=10) == 0, self.output()
        finally:
            if self.process.poll() is None:
                self.process.kill()
                self.process.wait(timeout=10)
            self.log.close()
            os.close(self._lock)
            self.folder.cleanup()


def _free_domain() -> Tuple[int, int]:
    span = LAST_DOMAIN - FIRST_DOMAIN + 1
    for k in range(span):
        domain = FIRST_DOMAIN + (os.getpid() + k) % span
        fd = os.open(f"/tmp/jorvane-dds-domain-{domain}.lock", os.O_CREAT | os.O_RDWR, 0o666)
        try:
            fcntl.flock(fd, fcntl.LOCK_EX | fcntl.LOCK_NB)
            return fd, domain
        except OSError:
            os.close(fd)
    raise RuntimeError("no free DDS test domain")


@pytest.fixture
def paced_sim() -> Iterator[jorvane.sim.VirtualArm]:
    with jorvane.sim.start(config=CONFIG_5W, time_factor=FAST, trace=True,
                           args=["--pace"]) as arm_sim:
        yield arm_sim


def serving(sim: jorvane.sim.VirtualArm, *extra: str) -> Iterator[Service]:
    service = Service(sim, list(extra))
    try:
        yield service
    finally:
        service.close()


@pytest.fixture
def accepting(paced_sim: jorvane.sim.VirtualArm) -> Iterator[Service]:
    yield from serving(paced_sim, "--accept-commands")


@pytest.fixture
def read_only(paced_sim: jorvane.sim.VirtualArm) -> Iterator[Service]:
    yield from serving(paced_sim)


def logged_positions(sim: jorvane.sim.VirtualArm) -> List[Tuple[int, ...]]:
    """Every "N all positions" answer in the sim's log, in order."""
    positions = []
    for line in sim.control("log"):
        request, _, answer = line.partition(" -> ")
        if not request.startswith("4E 03") or answer.startswith("none") or "(" in answer:
            continue
        data = bytes.fromhex(answer)[1:-2]  # 'n', then 16-bit positions, then the CRC
        positions.append(tuple(int.from_bytes(data[i:i + 2], "big", signed=True)
                               for i in range(0, len(data) - 1, 2)))
    return positions


def test_a_script_moves_the_arm_through_the_service_while_the_tool_records_it(accepting):
    recording = Path(accepting.folder.name) / "motion.csv"
    with accepting.connect() as arm:
        steps: List[jorvane.CalibrationStep] = []
        arm.calibrate(progress=steps.append, timeout=60)
        assert steps and steps[-1].finished
    # Polls only from here: calibration's own readings are not the polls'.
    monitor = subprocess.Popen(accepting.tool("monitor", "--record", str(recording)),
                               stdout=subprocess.DEVNULL, stderr=subprocess.PIPE, text=True)
    try:
        deadline = time.monotonic() + 20
        while not (recording.exists() and len(recording.read_text().splitlines()) > 1):
            assert time.monotonic() < deadline and monitor.poll() is None, "no recording"
            time.sleep(0.05)
        with accepting.connect() as arm:
            arm.move_joint(1, 60.0, timeout=20)
            arm.move_to(280.0, -50.0, 150.0, timeout=20)
            arm.gripper.close(timeout=20)
            reached = arm.encoders()
        time.sleep(0.5)
    finally:
        monitor.send_signal(signal.SIGINT)
        assert monitor.wait(timeout=10) == 130, monitor.stderr.read() if monitor.stderr else ""

    with open(recording, newline="") as file:
        rows = list(csv.DictReader(file))
    counts = [tuple(int(row[f"m{i}_counts"]) for i in range(5)) for row in rows]
    assert len(counts) > 20
    assert counts[-1] == tuple(reached)
    # The first move's end is there on its way to the last.
    assert any(abs(float(row["m1_deg"]) - 60.0) < 1.0 for row in rows)
    # Every recorded row is one of the arm's own answers, in the order they came.
    logged = logged_positions(accepting.sim)
    at = 0
    for row in counts:
        while at < len(logged) and logged[at][:5] != row:
            at += 1
        assert at < len(logged), f"a recorded row the arm never answered: {row}"


def test_a_read_only_service_refuses_and_errors_keep_their_classes(read_only, paced_sim):
    with read_only.connect() as arm:
        assert arm.encoders() == [int(line.split()[7]) for line in paced_sim.control("status")]
        mark = paced_sim.mark()
        for command in (lambda: arm.move_joint(0, 30.0), lambda: arm.hold(),
                        lambda: arm.gripper.open(), lambda: arm.calibrate()):
            with pytest.raises(jorvane.Error, match="--accept-commands"):
                command()
        assert not [c for c in paced_sim.commands(mark) if c.startswith("C ")]
        with pytest.raises(IndexError):
            arm.encoder(7)
    with pytest.raises(jorvane.LineError, match="no service 'elsewhere'"):
        jorvane.Arm.connect("elsewhere", domain=read_only.domain, timeout=1)


def test_errors_of_a_refused_move_are_the_local_ones_and_ctrl_c_holds_its_move(accepting,
                                                                               paced_sim):
    with accepting.connect() as arm:
        with pytest.raises(jorvane.NoSolutionError):
            arm.move_to(5000.0, 0.0, 0.0)
        with pytest.raises(jorvane.OutOfRangeError):
            arm.move_joint(0, 9999.0)
        arm.calibrate(timeout=60)
        paced_sim.control("timefactor 1")
        mark = paced_sim.mark()
        sent = interrupt_main_when(
            lambda: any(c.startswith("C slave 1 ") for c in jorvane.sim.commands_in(
                paced_sim.trace()[mark:])), delay=0.3)
        with pytest.raises(KeyboardInterrupt):
            arm.move_joint(0, 150.0, timeout=None)
        assert time.monotonic() - sent[0] < 0.5
        held = {int(m.group(1)) for m in map(HOLD.match, paced_sim.commands(mark)) if m}
        assert held == {1}  # the motor it moved, not every motor
