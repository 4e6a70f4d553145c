"""jorvane probe against the virtual arm: what it reports, and the message
and exit status of every way the line can fail."""

import fcntl
import json
import os
import shutil
import stat

import pytest

from conftest import SAMPLE_5W, run_tool

SILENT = "no answer from the arm on {device} at 57600 bit/s: check power, cable and port"


def unprivileged(command):
    """The command as a user without access to root's devices, or None."""
    if os.geteuid() != 0:
        return command
    setpriv = shutil.which("setpriv")
    if setpriv is None:
        return None
    return [setpriv, "--reuid=nobody", "--regid=nogroup", "--clear-groups", *command]


def test_missing_device_is_named(tmp_path):
    result = run_tool("probe", "--device", tmp_path / "ttyUSB7")
    assert result.returncode == 1
    assert f"no device {tmp_path / 'ttyUSB7'}: is the adapter plugged in?" in result.stderr


def test_missing_device_names_the_variable_that_mapped_it(tmp_path):
    env = dict(os.environ, JORVANE_COM3=str(tmp_path / "ttyUSB7"))
    result = run_tool("probe", "--port", 3, env=env)
    assert result.returncode == 1
    assert f"no device {tmp_path / 'ttyUSB7'} (named by JORVANE_COM3)" in result.stderr


def test_unmapped_port_says_which_variable_to_set():
    env = {k: v for k, v in os.environ.items() if k != "JORVANE_COM9"}
    result = run_tool("probe", "--port", 9, env=env)
    assert result.returncode == 1
    assert "set JORVANE_COM9 to the arm's serial device" in result.stderr


def test_permission_denied_points_to_the_dialout_group(sim_factory):
    sim = sim_factory("--config", SAMPLE_5W)
    from conftest import TOOL
    command = unprivileged([TOOL, "probe", "--device", sim.device])
    if command is None:
        pytest.skip("running as root without setpriv: no way to be refused a device")
    if os.geteuid() != 0:
        os.chmod(sim.device, 0)
    else:
        # A pty is its creator's; an unprivileged user may not open it.
        assert stat.S_IMODE(os.stat(sim.device).st_mode) & 0o006 == 0
    import subprocess
    result = subprocess.run(command, capture_output=True, text=True, timeout=30)
    assert result.returncode == 1
    assert f"no permission to open {sim.device}" in result.stderr
    assert "dialout" in result.stderr and "usermod -aG dialout" in result.stderr


def test_busy_device_says_another_program_has_it(arm):
    fd = os.open(arm.device, os.O_RDWR | os.O_NOCTTY | os.O_NONBLOCK)
    try:
        fcntl.flock(fd, fcntl.LOCK_EX | fcntl.LOCK_NB)
        result = run_tool("probe", "--device", arm.device)
    finally:
        os.close(fd)
    assert result.returncode == 1
    assert f"{arm.device} is in use by another program" in result.stderr


@pytest.mark.parametrize("fault,message", [
    ("silent", SILENT),
    ("crc:any:-1", "the answers on {device} at 57600 bit/s fail their CRC check: wrong line speed"),
    ("garbage:any:-1", "the answers on {device} at 57600 bit/s fail their CRC check"),
])
def test_an_arm_that_does_not_answer_right(sim_factory, fault, message):
    sim = sim_factory("--fault", fault)
    result = run_tool("probe", "--device", sim.device)
    assert result.returncode == 1
    assert message.format(device=sim.device) in result.stderr
    assert "Cannot read all data" not in result.stderr


def test_not_a_serial_line():
    result = run_tool("probe", "--device", "/dev/null")
    assert result.returncode == 1
    assert "/dev/null does not take the arm's line settings" in result.stderr


@pytest.mark.parametrize("args,message", [
    ((), "which line? give --port N or --device PATH"),
    (("--port", "12"), "--port"),
    (("--port", "1", "--device", "/dev/ttyS1"), "excludes"),
])
def test_bad_usage_exits_2(args, message):
    result = run_tool("probe", *args)
    assert result.returncode == 2
    assert message in result.stderr


def test_a_bad_configuration_sends_nothing(arm, tmp_path):
    bad = tmp_path / "bad.cfg"
    bad.write_text(SAMPLE_5W.read_text().replace('"30000";', '"3000O";', 1))
    arm.control("clearlog")
    result = run_tool("probe", "--device", arm.device, "--config", bad)
    assert result.returncode == 2
    assert f"{bad}:" in result.stderr and '"3000O"' in result.stderr
    assert arm.control("log") == ["ok"]


def probe_rows(text):
    """Motor rows of the text output: index, slave, answer, status, position, degrees."""
    rows = []
    section = None
    for line in text.splitlines():
        if line.startswith("motors"):
            section = "motors"
        elif line.startswith("sensor controllers"):
            section = "sensors"
        elif section == "motors" and line.startswith("  ") and line.split()[0].isdigit():
            rows.append(line.split())
    return rows


def test_probe_with_configuration_reports_every_motor(arm):
    arm.control("position 2 4321")
    text = run_tool("probe", "--device", arm.device, "--config", SAMPLE_5W)
    data = json.loads(run_tool("probe", "--device", arm.device, "--config", SAMPLE_5W, "--json").stdout)
    assert text.returncode == 0, text.stderr
    assert "firmware    version 4 revision 42 ('X' answers 181 bytes)" in text.stdout
    # The kind is not probed: its probe switches every motor off.
    assert "motor kind  not probed" in text.stdout
    assert data["firmware"] == {"answered": True, "version": 4, "revision": 42, "statusDumpLength": 181}
    assert data["motorKind"] is None
    rows = probe_rows(text.stdout)
    assert len(rows) == len(data["motors"]) == 5
    for row, motor in zip(rows, data["motors"]):
        assert int(row[0]) == motor["index"] and int(row[1]) == motor["slaveId"] == motor["index"] + 1
        assert row[2] == motor["answer"] == "answered"
        assert int(row[3]) == motor["status"]
        assert int(row[-2]) == motor["position"]
        assert float(row[-1]) == pytest.approx(motor["degrees"], abs=0.05)
    assert data["motors"][2]["position"] == 4321
    assert [s["id"] for s in data["sensorControllers"]] == [15]
    assert data["sensorControllers"][0]["answer"] == "answered"


def test_probe_without_configuration_scans_slave_ids(sim_factory):
    sim = sim_factory("--motors", "3", "--kind", "classic")
    result = run_tool("probe", "--device", sim.device)
    data = json.loads(run_tool("probe", "--device", sim.device, "--json").stdout)
    assert result.returncode == 0
    assert data["motorKind"] is None
    assert [m["answer"] for m in data["motors"]] == ["answered"] * 3 + ["refused"] * 3
    assert [r[2] for r in probe_rows(result.stdout)] == [m["answer"] for m in data["motors"]]
    assert all(m["degrees"] is None for m in data["motors"][:3])


def test_a_configured_motor_that_is_missing_fails_the_probe(sim_factory):
    sim = sim_factory("--slave-ids", "1,2,3,4,9")
    result = run_tool("probe", "--device", sim.device, "--config", SAMPLE_5W)
    assert result.returncode == 1
    assert probe_rows(result.stdout)[4][:3] == ["4", "5", "refused"]


def test_a_line_that_goes_away_mid_session(arm):
    import subprocess
    from conftest import TOOL
    monitor = subprocess.Popen([TOOL, "monitor", "--rate", "20", "--device", arm.device, "--config", SAMPLE_5W],
                               stdout=subprocess.PIPE, stderr=subprocess.PIPE, text=True)
    try:
        assert monitor.stdout.readline().startswith("t=")
        arm.control("close")
        _, stderr = monitor.communicate(timeout=30)
    finally:
        monitor.kill()
    assert monitor.returncode == 1
    assert f"the line to the arm on {arm.device} failed: " in stderr, stderr
    assert "is the cable in" in stderr


@pytest.mark.parametrize("waiting,detail", [
    # Between refreshes the next frame's flush is the first to find it gone.
    ("between refreshes", "Write failure on port '{device}': {device}: tcflush: Input/output error"),
    # Waiting for an answer, the read sees the hang-up itself.
    ("for an answer", "Read failure on port '{device}': {device}: line hung up"),
])
def test_killing_the_virtual_arm_ends_the_session(arm, waiting, detail):
    import signal
    import subprocess
    import time
    from conftest import TOOL
    rate = "1" if waiting == "between refreshes" else "20"
    monitor = subprocess.Popen([TOOL, "monitor", "--rate", rate, "--device", arm.device, "--config", SAMPLE_5W],
                               stdout=subprocess.PIPE, stderr=subprocess.PIPE, text=True)
    try:
        assert monitor.stdout.readline().startswith("t=")
        if waiting == "for an answer":
            arm.control("fault silent")
            time.sleep(0.5)  # into the second of four 300 ms waits
        arm.process.send_signal(signal.SIGKILL)
        _, stderr = monitor.communicate(timeout=30)
    finally:
        monitor.kill()
    assert monitor.returncode == 1
    assert stderr == (f"jorvane: the line to the arm on {arm.device} failed: {detail.format(device=arm.device)}"
                      " (is the cable in, the adapter still plugged in?)\n")
