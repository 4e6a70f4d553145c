"""The data subcommands' text and JSON, and the frame trace: live, from a
capture and from a raw byte stream."""

import json
import re

import pytest

from conftest import SAMPLE_5W, run_tool


def line_args(sim):
    return ["--device", sim.device, "--config", SAMPLE_5W]


def sim_encoders(sim):
    return [int(re.search(r"encoder (-?\d+)", l).group(1)) for l in sim.control("status") if l.startswith("motor")]


def test_positions_json_holds_the_text_values(arm):
    for motor, position in enumerate([1500, -1100, 1200, 900, 500]):
        arm.control(f"position {motor} {position}")
    text = run_tool("positions", *line_args(arm))
    data = json.loads(run_tool("positions", "--json", *line_args(arm)).stdout)
    assert text.returncode == 0, text.stderr
    rows = [l.split() for l in text.stdout.splitlines() if re.match(r"\d+\s", l)]
    assert [int(r[2]) for r in rows] == [m["position"] for m in data["motors"]] == sim_encoders(arm)
    assert [float(r[3]) for r in rows] == pytest.approx([m["degrees"] for m in data["motors"]], abs=0.05)
    gripper = sim_encoders(arm)[4]
    assert data["gripper"] == {"position": gripper, "open": 10000, "closed": 1000}
    assert f"gripper: position {gripper} (open 10000, closed 1000)" in text.stdout


def test_json_numbers_are_written_at_their_resolution(arm):
    # 100 and 50 degrees, which double arithmetic makes 99.99999999999999 and 49.99999999999999
    arm.control("position 0 7500")
    arm.control("position 1 7500")
    positions = run_tool("positions", "--json", *line_args(arm)).stdout
    pose = run_tool("pose", "--json", *line_args(arm)).stdout
    assert [m["degrees"] for m in json.loads(positions)["motors"][:2]] == [100, 50]
    assert '"position": 7500,\n      "degrees": 100\n' in positions
    decimals = {key: len(fraction) for key, fraction in
                re.findall(r'"(\w+)": -?\d+(?:\.(\d+))?', positions + pose) if fraction}
    assert all(places <= (4 if key in "xyz" else 6) for key, places in decimals.items()), decimals


def test_sensors_json_holds_the_text_values(sim_factory):
    readings = list(range(100, 116))
    sim = sim_factory("--config", SAMPLE_5W, "--sensors", ",".join(map(str, readings)))
    text = run_tool("sensors", *line_args(sim))
    data = json.loads(run_tool("sensors", "--json", *line_args(sim)).stdout)
    assert data == [{"index": 0, "id": 15, "readings": readings}]
    shown = [int(v) for v in text.stdout.split(":", 1)[1].replace("|", " ").split()]
    assert shown == readings


def test_pose_json_holds_the_text_values(arm):
    text = run_tool("pose", *line_args(arm))
    data = json.loads(run_tool("pose", "--json", *line_args(arm)).stdout)
    shown = dict(zip(text.stdout.split()[0:12:2], map(float, text.stdout.split()[1:12:2])))
    assert shown == pytest.approx(data, abs=0.006)
    assert set(data) == {"x", "y", "z", "phi", "theta", "psi"}


def trace_lines(stderr):
    return [l for l in stderr.splitlines() if l.startswith("[")]


def test_live_trace_decodes_every_frame(arm):
    arm.control("position 1 -200")
    assert sim_encoders(arm)[1] == -200
    result = run_tool("positions", "--trace", *line_args(arm))
    lines = trace_lines(result.stderr)
    assert re.search(r"^\[\s*\d+\.\d{6}\] -> \[24\] B master firmware\?  \| 01 18 01 42 31 80  \| crc ok$",
                     lines[0]), lines[0]
    assert "<- master firmware version 4 revision 42" in lines[1]
    asked = [i for i, l in enumerate(lines) if "N all motors' positions?" in l]
    assert asked and "<- positions" in lines[asked[-1] + 1]
    assert " -200 " in lines[asked[-1] + 1] and lines[asked[-1] + 1].endswith("crc ok")


def test_trace_shows_bad_crcs_and_repeats(sim_factory):
    sim = sim_factory("--config", SAMPLE_5W, "--fault", "crc:N:2")
    result = run_tool("positions", "--trace", *line_args(sim))
    assert result.returncode == 0, result.stderr
    lines = trace_lines(result.stderr)
    asks = [l for l in lines if "N all motors' positions?" in l]
    assert len(asks) == 3
    assert re.search(r"\(repeat 1\)  \| 01 18 03 4E 03 00 .. ..  \| crc ok$", asks[1]), asks[1]
    assert "(repeat 2)" in asks[2]
    assert sum(l.endswith("CRC BAD") for l in lines) == 2


def test_a_capture_decodes_as_the_live_trace_showed_it(arm, tmp_path):
    capture = tmp_path / "line.txt"
    live = run_tool("probe", "--trace", "--capture", capture, *line_args(arm))
    decoded = run_tool("trace", capture)
    assert decoded.returncode == 0
    assert decoded.stdout.splitlines() == trace_lines(live.stderr)


def test_a_raw_byte_stream_decodes_without_times(arm, tmp_path):
    capture = tmp_path / "line.txt"
    live = run_tool("probe", "--trace", "--capture", capture, *line_args(arm))
    raw = bytearray()
    for line in capture.read_text().splitlines():
        if not line.startswith("#"):
            raw += bytes(int(b, 16) for b in line.split()[2:])
    (tmp_path / "raw.bin").write_bytes(bytes(raw))
    decoded = run_tool("trace", tmp_path / "raw.bin")
    without_time = [l.split("] ", 1)[1] for l in trace_lines(live.stderr)]
    assert [l.split(" ", 1)[1].lstrip() for l in decoded.stdout.splitlines()] == without_time


def test_a_missed_answer_shows_in_a_raw_stream(tmp_path):
    # The firmware query twice (no answer to the first), then its answer.
    query = bytes.fromhex("0118014231 80".replace(" ", ""))
    answer = bytes.fromhex("62042AC122")
    (tmp_path / "raw.bin").write_bytes(query + query + answer + b"\x55")
    lines = run_tool("trace", tmp_path / "raw.bin").stdout.splitlines()
    assert "-> [24] B master firmware?" in lines[0]
    assert lines[1].split(" ", 1)[1].strip() == "<- no answer"
    assert "(repeat 1)" in lines[2]
    assert "master firmware version 4 revision 42" in lines[3] and lines[3].endswith("crc ok")
    assert "1 bytes that are no frame" in lines[4]


def test_move_and_gripper_on_a_calibrated_arm(sim_factory):
    sim = sim_factory("--config", SAMPLE_5W, "--time-factor", "40")
    assert run_tool("calibrate", "--yes", *line_args(sim), timeout=120).returncode == 0
    start = json.loads(run_tool("pose", "--json", *line_args(sim)).stdout)

    moved = run_tool("move", start["x"] - 20, start["y"], start["z"] - 30, *line_args(sim), timeout=120)
    assert moved.returncode == 0, moved.stderr
    reached = json.loads(run_tool("pose", "--json", *line_args(sim)).stdout)
    # Within the 100-count arrival accuracy of the whole-arm wait.
    assert reached["x"] == pytest.approx(start["x"] - 20, abs=3)
    assert reached["z"] == pytest.approx(start["z"] - 30, abs=3)
    assert reached["phi"] == pytest.approx(start["phi"], abs=1)

    unreachable = run_tool("move", 5000, 0, 0, *line_args(sim))
    assert unreachable.returncode == 2
    assert "move: the arm cannot reach x 5000, y 0, z 0" in unreachable.stderr

    closed = run_tool("gripper", "close", *line_args(sim), timeout=120)
    assert closed.returncode == 0, closed.stderr
    assert abs(sim_encoders(sim)[4] - 1000) < 100
    assert "gripper closed: position" in closed.stdout
