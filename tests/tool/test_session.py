"""What the tool sends over the arm's session: observing sends only reads,
what changes the arm is announced, and probe --config holds the arm to its
configuration."""

import re
import shutil

import pytest

from conftest import CONFIG_DIR, SAMPLE_5W, run_tool

# Frames that read and change nothing: firmware, all positions or status,
# one motor's state, sensor readings.
READS = ("B ", "N ", "D ", "E ", "C5 ")


def sent(sim):
    """The decoded frames the virtual arm received, in order."""
    return [m.group(1) for m in re.finditer(r"\] -> [0-9A-F ]+?  (.+)$", sim.trace(), re.M)]


def line_args(sim):
    return ["--device", sim.device, "--config", SAMPLE_5W]


@pytest.mark.parametrize("args", [
    ("positions",),
    ("positions", "--json"),
    ("sensors",),
    ("pose",),
    ("probe",),
    ("monitor", "--count", "3"),
    ("monitor", "--count", "3", "--view", "0"),
], ids=" ".join)
def test_observing_sends_only_reads(arm, args):
    result = run_tool(*args, *line_args(arm))
    assert result.returncode == 0, result.stderr
    frames = sent(arm)
    assert frames and frames[0].startswith("B ")
    changing = [f for f in frames if not f.startswith(READS)]
    assert changing == [], changing


def test_probe_without_configuration_sends_only_reads(sim_factory):
    sim = sim_factory("--motors", "3")
    assert run_tool("probe", "--device", sim.device).returncode == 0
    assert [f for f in sent(sim) if not f.startswith(READS)] == []


def test_monitor_on_a_pipe_shows_the_sessions_states(arm):
    arm.control("position 2 4321")
    result = run_tool("monitor", "--count", "3", *line_args(arm))
    lines = result.stdout.splitlines()
    assert result.returncode == 0, result.stderr
    assert len(lines) == 3 and all(l.startswith("t=") for l in lines)
    assert all(" m2=4321:" in l for l in lines)
    assert "jorvane: monitor: 3 refreshes" in result.stderr


def test_calibration_announces_the_motor_kind_probe(sim_factory):
    sim = sim_factory("--config", SAMPLE_5W, "--time-factor", "40")
    result = run_tool("calibrate", "--yes", *line_args(sim), timeout=120)
    assert result.returncode == 0, result.stderr
    notices = [l for l in result.stderr.splitlines() if l.startswith("jorvane: ")]
    assert len(notices) == 1 and "'A' 0 0" in notices[0] and "motor off" in notices[0]
    frames = sent(sim)
    assert frames[0].startswith("B ")
    # Opening reads; the probe is the first frame that is not a read.
    assert next(f for f in frames if not f.startswith(READS)) == "A all motors off / kind probe"


def test_ctrl_c_free_jog_holds_nothing_back(arm):
    # A jog that arrives leaves the motor at its target; no hold is sent.
    result = run_tool("jog", "0", "10", *line_args(arm), timeout=120)
    assert result.returncode == 0, result.stderr
    assert "motor 0: stands at" in result.stdout
    assert not any(re.match(r"C slave 1 target -?\d+ flag 8", f) for f in sent(arm))


def test_jog_time_limit_holds_the_motor(sim_factory):
    sim = sim_factory("--config", SAMPLE_5W)  # real time: 150 degrees takes seconds
    result = run_tool("jog", "0", "150", "--timeout", "300", *line_args(sim), timeout=60)
    assert result.returncode == 1
    assert "motor 0 did not get there within 300 ms" in result.stderr
    frames = sent(sim)
    target = next(i for i, f in enumerate(frames) if re.match(r"C slave 1 target -?\d+ flag 24", f))
    assert any(re.match(r"C slave 1 target -?\d+ flag 8", f) for f in frames[target + 1:])


@pytest.mark.parametrize("sim_flags,config,missing", [
    (("--config", SAMPLE_5W), CONFIG_DIR / "orvane6W.cfg", "motor 5 (slave 6)"),
    (("--slave-ids", "1,2,3,4,9"), SAMPLE_5W, "motor 4 (slave 5)"),
])
def test_probe_says_which_configured_motor_does_not_answer(sim_factory, sim_flags, config, missing):
    sim = sim_factory(*sim_flags)
    result = run_tool("probe", "--device", sim.device, "--config", config)
    assert result.returncode == 1
    said = [l for l in result.stderr.splitlines() if l.startswith("jorvane: ")]
    assert len(said) == 1 and f"{missing} did not" in said[0], result.stderr
    assert " of them answer" in said[0]
    row = next(l.split() for l in result.stdout.splitlines() if l.startswith(f"  {missing.split()[1]} "))
    assert row[2] != "answered" and row[3:] == ["-", "-", "-"]


def test_a_bare_configuration_name_is_found_in_the_current_folder(arm, tmp_path):
    folder = tmp_path / "here"
    folder.mkdir()
    shutil.copy(SAMPLE_5W, folder / "mine.cfg")
    found = run_tool("positions", "--device", arm.device, "--config", "mine.cfg", cwd=folder)
    assert found.returncode == 0, found.stderr
    arm.control("clearlog")
    missing = run_tool("positions", "--device", arm.device, "--config", "absent.cfg", cwd=folder)
    assert missing.returncode == 2
    assert "cannot read the configuration file 'absent.cfg'" in missing.stderr
    assert arm.control("log") == ["ok"]
