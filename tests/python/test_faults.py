"""A line that fails, an arm that falls silent, a garbled line, a missing
device and a broken configuration: each its own exception, in bounded time."""

from __future__ import annotations

import os
import shutil
import subprocess
import sys
import threading
import time

import pytest

import jorvane
from conftest import CONFIG_5W, FAST

# A silent arm costs four attempts of 300 ms and the wait for late answers.
LINE_FAILURE_WITHIN = 3.0


@pytest.mark.parametrize("fault, error", [
    ("close", jorvane.LineError),            # the adapter pulled out
    ("fault silent", jorvane.SilentArmError),
    ("fault crc any -1", jorvane.BadCrcError),
])
def test_a_failing_line_raises_the_line_error_within_3_s(sim, arm, fault, error):
    sim.control(fault)
    started = time.monotonic()
    with pytest.raises(error) as caught:
        arm.encoders()
    assert time.monotonic() - started < LINE_FAILURE_WITHIN
    assert isinstance(caught.value, jorvane.LineError) and caught.value.errno < 0


@pytest.mark.parametrize("fault", ["close", "fault silent"])
def test_a_line_that_fails_during_a_move_ends_the_wait_within_3_s(sim, calibrated, fault):
    sim.control("timefactor 1")
    timer = threading.Timer(0.5, sim.control, args=(fault,))
    started = time.monotonic()
    timer.start()
    try:
        with pytest.raises(jorvane.LineError):
            calibrated.move_joint(0, 150.0, timeout=None)
    finally:
        timer.join()
    assert time.monotonic() - started < 0.5 + LINE_FAILURE_WITHIN


def test_opening_a_silent_arm_raises_the_line_error():
    with jorvane.sim.start(config=CONFIG_5W, time_factor=FAST, faults=["silent"]) as sim:
        started = time.monotonic()
        with pytest.raises(jorvane.SilentArmError) as caught:
            jorvane.Arm.open(device=sim, config=CONFIG_5W)
        assert time.monotonic() - started < LINE_FAILURE_WITHIN
        assert caught.value.errno == -16


def test_a_missing_device(tmp_path):
    missing = tmp_path / "no-such-tty"
    with pytest.raises(jorvane.DeviceMissingError) as caught:
        jorvane.Arm.open(device=missing, config=CONFIG_5W)
    assert str(missing) in str(caught.value) and caught.value.errno == -10
    assert isinstance(caught.value, jorvane.PortOpenError)


OPEN_WITHOUT_PERMISSION = """
import sys, jorvane
try:
    jorvane.Arm.open(device=sys.argv[1], config=sys.argv[2])
except jorvane.PermissionDeniedError as error:
    print(error.errno, error)
"""


def test_a_device_without_permission(tmp_path):
    no_access = tmp_path / "tty-no-access"
    no_access.write_text("")
    no_access.chmod(0)
    command = [sys.executable, "-c", OPEN_WITHOUT_PERMISSION, str(no_access), str(CONFIG_5W)]
    if os.geteuid() == 0:
        # Root opens anything: the check runs as a plain user.
        runuser = shutil.which("runuser")
        if runuser is None:
            pytest.skip("running as root without runuser")
        command = [runuser, "-u", "nobody", "--", "env",
                   f"PYTHONPATH={os.environ.get('PYTHONPATH', '')}"] + command
    done = subprocess.run(command, capture_output=True, text=True, timeout=30)
    assert done.stdout.startswith("-10 Cannot open port"), done.stdout + done.stderr
    assert "Permission denied" in done.stdout


BROKEN_LINE = 'motcnt = "5"'


@pytest.mark.parametrize("change, message, line", [
    (lambda text: text.replace('motcnt = "5";', BROKEN_LINE),
     f"Syntax error in this line: '{BROKEN_LINE}'", 5),
    (lambda text: text.replace('motcnt = "5";', ""), "Could not find entry 'motcnt' in configfile", None),
    (lambda text: text.replace("[ENDEFFECTOR]", "[ENDEFECTOR]"),
     "Could not find section '[ENDEFFECTOR]' in configfile", None),
])
def test_configuration_errors_name_the_file_and_line(sim, tmp_path, change, message, line):
    broken = tmp_path / "broken.cfg"
    broken.write_text(change(CONFIG_5W.read_text()))
    for build in (lambda: jorvane.Arm.open(device=sim, config=broken, strict=False),
                  lambda: jorvane.Kinematics(None, broken)):
        with pytest.raises(jorvane.ConfigError) as caught:
            build()
        error = caught.value
        assert error.message == message and error.file == str(broken) and error.line == line
        assert str(broken) in str(error)
    # The port was let go: the arm opens with the good file.
    with jorvane.Arm.open(device=sim, config=CONFIG_5W) as arm:
        assert arm.motor_count == 5


@pytest.mark.parametrize("change, line", [
    (lambda text: text.replace('motcnt = "5";', BROKEN_LINE), 5),
    (lambda text: text.replace('encoderOffset = "500";', 'encoderOfset = "500";'), 98),
    (lambda text: text.replace('encodersPerCycle = "36000";', 'encodersPerCycle = "36O00";', 1), 97),
])
def test_a_configuration_with_errors_is_refused_whole_before_anything_is_sent(sim, tmp_path,
                                                                             change, line):
    broken = tmp_path / "broken.cfg"
    broken.write_text(change(CONFIG_5W.read_text()))
    mark = sim.mark()
    with pytest.raises(jorvane.ConfigError) as caught:
        jorvane.Arm.open(device=sim, config=broken)
    assert caught.value.errno == -46 and caught.value.file == str(broken)
    assert f"{broken}:{line}: error:" in caught.value.message
    assert sim.commands(mark) == []


def test_a_configuration_that_does_not_exist(sim, tmp_path):
    with pytest.raises(jorvane.ConfigError) as caught:
        jorvane.Arm.open(device=sim, config=tmp_path / "none.cfg")
    assert caught.value.errno == -40 and caught.value.file == str(tmp_path / "none.cfg")
