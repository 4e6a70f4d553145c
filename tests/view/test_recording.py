"""orvane-sim --record of a calibration and a Cartesian move, its replay in
the view, and jorvane plot of it."""

import csv
import json
import re
import urllib.request

import pytest

import view_support as vs


@pytest.fixture(autouse=True)
def limit():
    vs.time_limit(150)
    yield
    vs.signal.alarm(0)


def signed16(value):
    value &= 0xFFFF
    return value - 0x10000 if value >= 0x8000 else value


@pytest.fixture(scope="module")
def recorded(tmp_path_factory):
    """A calibration and a Cartesian move, recorded; with the sim's log and final status."""
    folder = tmp_path_factory.mktemp("recording")
    csv_file = folder / "motion.csv"
    sim = vs.Sim("--config", vs.CONFIG_5W, "--time-factor", "20", "--record", str(csv_file)).start()
    try:
        vs.drive(sim.device, "calibrate", "down", 30)
        log = sim.command("log")
        status = sim.command("status")
    finally:
        assert sim.stop() == 0
    with open(csv_file) as f:
        rows = list(csv.DictReader(f))
    return {"file": csv_file, "rows": rows, "log": log, "status": status, "folder": folder}


def test_times_rise_and_the_values_are_the_arms(recorded):
    rows = recorded["rows"]
    assert len(rows) > 50
    times = [float(r["time_s"]) for r in rows]
    assert all(b > a for a, b in zip(times, times[1:]))

    # The last line is where the sim says every motor stands.
    final = {}
    for line in recorded["status"]:
        m = re.match(r"motor (\d+) slave (\d+) status (\d+) encoder (-?\d+)", line)
        final[int(m.group(1))] = (int(m.group(2)), int(m.group(4)))
    last = rows[-1]
    for motor, (slave, encoder) in final.items():
        assert int(last["m%d_counts" % motor]) == encoder

    # The log's last target for each motor (16 bits on the wire) is where it arrived,
    # and every value the calibration declared shows up in the recording.
    targets, declared = {}, {}
    for line in recorded["log"]:
        m = re.search(r"C slave (\d+) (target|declare) (-?\d+)", line)
        if m:
            (targets if m.group(2) == "target" else declared)[int(m.group(1))] = int(m.group(3))
    assert len(declared) == 5
    for motor, (slave, encoder) in final.items():
        assert abs(signed16(encoder) - targets[slave]) <= 100, motor
        seen = {signed16(int(r["m%d_counts" % motor])) for r in rows}
        assert any(abs(v - declared[slave]) <= 300 for v in seen), motor

    # Degrees are the configuration's conversion of the counts.
    for motor, p in enumerate(vs.motor_init(vs.CONFIG_5W)):
        for r in rows[::25]:
            expected = vs.degrees_of(p, int(r["m%d_counts" % motor]))
            assert abs(float(r["m%d_deg" % motor]) - expected) < 0.002

    # The Cartesian move takes the motors from where calibration left them
    # to the targets without running past them.
    for motor in range(5):
        values = [int(r["m%d_counts" % motor]) for r in rows[-40:]]
        lo, hi = min(values[0], values[-1]), max(values[0], values[-1])
        assert all(lo - 5 <= v <= hi + 5 for v in values), motor


def test_the_plot_has_the_size_asked_for_and_no_empty_panel(recorded):
    from PIL import Image

    png = recorded["folder"] / "motion.png"
    done = vs.tool("plot", recorded["file"], "-o", png, "--config", vs.CONFIG_5W, "--size", "1000x750")
    assert done.returncode == 0, done.stderr
    image = Image.open(png)
    assert image.size == (1000, 750)
    # The layout: joints in the left 62 %, one band each under a 5 % title;
    # the tool path from above (upper right) and from the side (lower right).
    joint_blue, path_red = (0x1f, 0x6f, 0xb4), (0xc0, 0x39, 0x2b)
    top, band = 0.05 * 750, 0.95 * 750 / 5
    for motor in range(5):
        box = (0, int(top + motor * band), 620, int(top + (motor + 1) * band))
        assert vs.near_colour(image, box, joint_blue) > 100, "joint panel %d" % motor
    for name, box in (("from above", (620, int(top), 1000, int(top + 0.475 * 750))),
                      ("from the side", (620, int(top + 0.475 * 750), 1000, 750))):
        assert vs.near_colour(image, box, path_red) > 20, name

    svg = recorded["folder"] / "motion.svg"
    done = vs.tool("plot", recorded["file"], "-o", svg, "--config", vs.CONFIG_5W)
    assert done.returncode == 0, done.stderr
    assert "<svg" in svg.read_text()

    done = vs.tool("plot", recorded["file"], "-o", "motion.jpg", "--config", vs.CONFIG_5W)
    assert done.returncode == 2 and ".png or .svg" in done.stderr
    done = vs.tool("plot", recorded["folder"] / "missing.csv", "-o", png, "--config", vs.CONFIG_5W)
    assert done.returncode == 2 and "cannot read" in done.stderr


def test_a_replay_plays_the_recording_in_the_view(recorded):
    port = vs.free_port()
    sim = vs.Sim("--config", vs.CONFIG_5W, "--view", str(port), "--replay", str(recorded["file"]),
                 "--replay-speed", "50").start()
    try:
        assert sim.device == "view: http://127.0.0.1:%d/" % port
        assert vs.wait_for(lambda: sim.line(30) == "replay done", 30, "the replay to end")
        state = json.load(urllib.request.urlopen("http://127.0.0.1:%d/state" % port, timeout=5))
        last = recorded["rows"][-1]
        assert [j["counts"] for j in state["joints"]] == [int(last["m%d_counts" % m]) for m in range(5)]
        assert state["time"] == pytest.approx(float(last["time_s"]), abs=0.001)
        source = json.load(urllib.request.urlopen("http://127.0.0.1:%d/geometry" % port, timeout=5))
        assert source["source"].startswith("replay of ")
    finally:
        assert sim.stop() == 0
