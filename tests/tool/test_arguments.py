"""Arguments the tool must refuse, against the virtual arm: status 2 only
while nothing was sent (the virtual arm's frame log stays empty), status 1
once the line or the arm decided; one line on standard error either way, and
never a motion."""

import os
import re

import pytest

from conftest import SAMPLE_5W, Sim, run_tool


@pytest.fixture(scope="module")
def places(tmp_path_factory):
    """One virtual arm for the whole table, and paths of the wrong kinds."""
    folder = tmp_path_factory.mktemp("arguments")
    (folder / "a-folder").mkdir()
    os.mkfifo(folder / "a-fifo")
    sim = Sim("--config", SAMPLE_5W, "--time-factor", "10")
    yield {"sim": sim, "folder": folder / "a-folder", "fifo": folder / "a-fifo",
           "missing": folder / "missing.cfg", "zero": "/dev/zero"}
    sim.stop()


LINE = ("--device", "{device}")
ARM = LINE + ("--config", SAMPLE_5W)

# (arguments, exit status, a part of the one line on standard error)
CASES = [
    # Numbers that are no numbers, or none the arm can take.
    (("jog", "", "100", *ARM), 2, "jog: MOTOR: must be a whole number, not ''"),
    (("jog", "0", "", *ARM), 2, "DEGREES: must be a finite number, not ''"),
    (("jog", "x", "1", *ARM), 2, "MOTOR: must be a whole number, not 'x'"),
    (("jog", "-1", "10", *ARM), 2, "jog: motor -1 does not exist (the arm has motors 0 to 4)"),
    (("jog", "5", "10", *ARM), 2, "jog: motor 5 does not exist"),
    (("jog", "2147483647", "10", *ARM), 2, "jog: motor 2147483647 does not exist"),
    (("jog", "99999999999", "10", *ARM), 2, "MOTOR"),
    (("jog", "0", "nan", *ARM), 2, "DEGREES: must be a finite number, not 'nan'"),
    (("jog", "0", "inf", *ARM), 2, "not 'inf'"),
    (("jog", "0", "-inf", *ARM), 2, "-inf"),
    (("jog", "0", "1e308", *ARM), 2, "jog: 1e+308 degrees lies outside motor 0's range -170.0 to 185.0 degrees"),
    (("jog", "2", "0", *ARM), 2, "jog: 0.0 degrees lies outside motor 2's range 15.0 to 185.0 degrees"),
    (("jog", "0", "--by", "nan", *ARM), 2, "--by: must be a finite number"),
    (("jog", "0", "--by", "1e9", *ARM), 2, "leaves motor 0's range -170.0 to 185.0 degrees from wherever it stands"),
    (("jog", "0", *ARM), 2, "jog: give the angle to go to (DEGREES) or the angle to turn by"),
    (("jog", "0", "10", "--by", "5", *ARM), 2, "jog: give the angle to go to"),
    (("jog", "0", "100", "--tolerance", "-5", *ARM), 2, "--tolerance: must be a whole number of at least 1, not '-5'"),
    (("jog", "0", "100", "--tolerance", "0", *ARM), 2, "--tolerance: must be a whole number of at least 1"),
    (("jog", "0", "100", "--tolerance", "", *ARM), 2, "--tolerance: must be a whole number"),
    (("jog", "0", "100", "--timeout", "-1", *ARM), 2, "--timeout: must be a whole number of at least 0"),
    (("jog", "0", "100", "--timeout", "1e99", *ARM), 2, "--timeout"),
    (("gripper", "open", "--tolerance", "0", *ARM), 2, "gripper: --tolerance: must be a whole number of at least 1"),
    (("gripper", "ajar", *ARM), 2, "gripper: ACTION"),
    (("move", "nan", "0", "0", *ARM), 2, "move: POSE: must be a finite number, not 'nan'"),
    (("move", "1", "2", "3", "inf", "0", "0", *ARM), 2, "not 'inf'"),
    (("move", "1", "2", "3", "4", *ARM), 2, "move: give X Y Z, or X Y Z PHI THETA PSI"),
    (("move", "5000", "0", "0", *ARM), 2, "move: the arm cannot reach x 5000, y 0, z 0"),
    (("move", "1e308", "0", "0", "0", "0", "0", *ARM), 2, "move: the arm cannot reach x 1e+308"),
    (("move", "0", "0", "300", *ARM), 2, "move: reaching x 0, y 0, z 300 takes motor 1 to 169.3 degrees, outside its range"),
    (("monitor", "--rate", "nan", *ARM), 2, "monitor: --rate: must be a finite number of at least 0, not 'nan'"),
    (("monitor", "--rate", "-1", *ARM), 2, "--rate: must be a finite number of at least 0"),
    (("monitor", "--count", "-1", *ARM), 2, "--count: must be a whole number of at least 0"),
    (("monitor", "--view", "70000", *ARM), 2, "--view: must be a whole number from 0 to 65535"),
    (("positions", "--port", "", "--config", SAMPLE_5W), 2, "--port: must be a whole number from 0 to 9, not ''"),
    (("positions", "--port", "12", "--config", SAMPLE_5W), 2, "--port: must be a whole number from 0 to 9"),
    # Options and subcommands that do not exist.
    (("jog", "0", "10", "--bogus", *ARM), 2, "jog: The following argument was not expected: --bogus"),
    (("positions", "extra", *ARM), 2, "positions: The following argument was not expected: extra"),
    (("calibrat", *ARM), 2, "unknown subcommand 'calibrat': did you mean 'calibrate'?"),
    (("monitr",), 2, "unknown subcommand 'monitr': did you mean 'monitor'?"),
    (("frobnicate",), 2, "unknown subcommand 'frobnicate' (jorvane --help lists them)"),
    # Paths of the wrong kind.
    (("positions", *LINE, "--config", "{folder}"), 2, "cannot read the configuration file '{folder}': it is a folder"),
    (("positions", *LINE, "--config", "{fifo}"), 2, "cannot read the configuration file '{fifo}': it is not a regular file"),
    (("positions", *LINE, "--config", "{zero}"), 2, "cannot read the configuration file '/dev/zero': it is not a regular file"),
    (("positions", *LINE, "--config", "{missing}"), 2, "cannot read the configuration file '{missing}': No such file or directory"),
    (("positions", *ARM, "--capture", "{folder}"), 2, "cannot write the capture file '{folder}': it is a folder"),
    (("positions", *ARM, "--capture", "{fifo}"), 2, "cannot write the capture file '{fifo}': it is not a regular file"),
    (("monitor", *ARM, "--record", "{folder}"), 2, "cannot write the recording '{folder}': it is a folder"),
    (("monitor", *ARM, "--record", "{fifo}"), 2, "cannot write the recording '{fifo}': it is not a regular file"),
    (("monitor", *ARM, "--record", "{missing}/x.csv"), 2, "there is no folder '{missing}'"),
    (("trace", "{folder}"), 2, "cannot read the capture '{folder}': it is a folder"),
    (("trace", "{fifo}"), 2, "cannot read the capture '{fifo}': it is not a regular file"),
    (("trace", "{zero}"), 2, "cannot read the capture '/dev/zero': it is not a regular file"),
    (("plot", "{zero}", "-o", "x.png"), 2, "cannot read the recording '/dev/zero': it is not a regular file"),
    (("positions", "--device", "", "--config", SAMPLE_5W), 2, "which line? give --port N or --device PATH"),
    # The line itself is wrong: only opening it can tell.
    (("positions", "--device", "{folder}", "--config", SAMPLE_5W), 1, "cannot open {folder}"),
    (("positions", "--device", "{fifo}", "--config", SAMPLE_5W), 1, "{fifo} does not take the arm's line settings"),
    (("positions", "--device", "{zero}", "--config", SAMPLE_5W), 1, "/dev/zero does not take the arm's line settings"),
    (("positions", "--device", "{missing}", "--config", SAMPLE_5W), 1, "no device {missing}: is the adapter plugged in?"),
    # Only where the arm stands decides: read, refused, nothing moved.
    (("jog", "0", "--by", "300", *ARM), 1, "jog: motor 0 stands at 190.0 degrees, and 490.0 degrees lies outside"),
    (("move", "300", "0", "0", *ARM), 1, "motor 3 stands at 45.0 degrees, outside its range 60.0 to 300.0 degrees"),
]


def case_id(case):
    return " ".join(a if a else "''" for a in map(str, case[0]) if not a.startswith(str(SAMPLE_5W.parent)))


def motions(log):
    return [l for l in log if re.search(r"  C slave \d+ target", l)]


@pytest.mark.parametrize("args,status,message", CASES, ids=[case_id(c) for c in CASES])
def test_a_hostile_argument_is_refused(places, args, status, message):
    sim = places["sim"]
    fill = dict(places, device=sim.device)
    args = [str(a).format(**fill) for a in args]
    message = message.format(**fill)
    sim.control("clearlog")
    traced = len(sim.trace())

    result = run_tool(*args, cwd=places["folder"].parent)

    assert result.returncode == status, result.stderr
    assert result.stderr.count("\n") == 1 and result.stderr.startswith("jorvane: "), result.stderr
    assert message in result.stderr
    log = sim.control("log")
    if status == 2:
        assert log == ["ok"]
        assert len(sim.trace()) == traced
        assert result.stdout == ""
    assert motions(log) == []
