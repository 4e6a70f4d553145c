"""jorvane monitor --view, --record and --capture against orvane-sim, with
the page in headless Chromium."""

import csv
import json
import signal
import subprocess
import urllib.request

import pytest

import view_support as vs


@pytest.fixture(autouse=True)
def limit():
    vs.time_limit(150)
    yield
    vs.signal.alarm(0)


def encoder_of(sim, motor):
    """Where the sim says the motor stands (a position beyond a stop ends at the stop)."""
    line = [l for l in sim.command("status") if l.startswith("motor %d " % motor)][0]
    return int(line.split(" encoder ")[1].split()[0])


def state_of(url):
    with urllib.request.urlopen(url + "state", timeout=5) as answer:
        return json.load(answer) if answer.status == 200 else None


def test_monitor_shows_records_and_captures_the_arm(tmp_path):
    sim = vs.Sim("--config", vs.CONFIG_5W, "--time-factor", "10").start()
    record, capture = tmp_path / "monitor.csv", tmp_path / "line.txt"
    with open(tmp_path / "out.txt", "w") as out, open(tmp_path / "err.txt", "w+") as err:
        monitor = subprocess.Popen(
            [vs.JORVANE_TOOL, "monitor", "--device", sim.device, "--config", vs.CONFIG_5W,
             "--rate", "60", "--view", "--record", str(record), "--capture", str(capture)],
            stdout=out, stderr=err, text=True)
        driver = None
        try:
            def view_line():
                err.seek(0)
                return [l for l in err.read().splitlines() if l.startswith("jorvane: view: ")]
            url = vs.wait_for(view_line, 20, "the view's address")[0].split(": ", 2)[2]
            assert url.startswith("http://127.0.0.1:")

            sim.command("position 0 12000")
            first = encoder_of(sim, 0)
            p0 = vs.motor_init(vs.CONFIG_5W)[0]
            state = vs.wait_for(lambda: (lambda s: s if s and s["joints"][0]["counts"] == first else None)(
                state_of(url)), 10, "the view to show the new position")
            assert state["joints"][0]["degrees"] == pytest.approx(vs.degrees_of(p0, first), abs=0.01)

            driver = vs.browser()
            driver.get(url)
            text = lambda element: driver.find_element("id", element).text
            vs.wait_for(lambda: text("status") == "connected", 20, "the page to connect")
            assert text("source") == "jorvane monitor"
            vs.wait_for(lambda: text("deg-0") not in ("", "-") and
                        abs(float(text("deg-0")) - vs.degrees_of(p0, first)) <= 1.0, 10, "the readout")
            vs.wait_for(lambda: int(text("rate")) >= 20, 10, "20 updates a second")
            assert [e for e in driver.get_log("browser") if e["level"] == "SEVERE"] == []

            sim.command("position 2 4000")
            second = encoder_of(sim, 2)
            vs.wait_for(lambda: state_of(url)["joints"][2]["counts"] == second, 10, "the second move")
        finally:
            if driver:
                driver.quit()
            monitor.send_signal(signal.SIGINT)
            status = monitor.wait(timeout=20)
            sim.stop()
    assert status == 130

    with open(record) as f:
        rows = list(csv.DictReader(f))
    times = [float(r["time_s"]) for r in rows]
    assert all(b > a for a, b in zip(times, times[1:]))
    assert int(rows[-1]["m0_counts"]) == first and int(rows[-1]["m2_counts"]) == second
    assert any(int(r["m0_counts"]) == first and int(r["m2_counts"]) != second for r in rows)

    decoded = vs.tool("trace", capture)
    assert decoded.returncode == 0, decoded.stderr
    assert "N" in decoded.stdout and len(decoded.stdout.splitlines()) > 10


def test_monitor_refuses_a_recording_it_cannot_write(tmp_path):
    sim = vs.Sim("--config", vs.CONFIG_5W).start()
    try:
        done = vs.tool("monitor", "--device", sim.device, "--config", vs.CONFIG_5W, "--count", "3",
                       "--record", tmp_path / "no" / "such" / "dir.csv")
    finally:
        sim.stop()
    assert done.returncode == 2
    assert "cannot write" in done.stderr
