"""examples/python/pick_and_place.py against the virtual arm."""

from __future__ import annotations

import re
import subprocess
import sys

import jorvane
from conftest import CONFIG_5W, ROOT

EXAMPLE = ROOT / "examples" / "python" / "pick_and_place.py"


def test_pick_and_place_holds_the_part_and_puts_it_down():
    with jorvane.sim.start(config=CONFIG_5W, time_factor=50, trace=True,
                           args=["--object", "10000:4000:250"]) as sim:
        done = subprocess.run([sys.executable, str(EXAMPLE), "--device", sim.device,
                               "--config", str(CONFIG_5W)],
                              capture_output=True, text=True, timeout=180)
        assert done.returncode == 0, done.stdout + done.stderr
        assert "holding the part" in done.stdout
        assert done.stdout.count("calibrated (") == 5
        gripper = [c for c in sim.commands() if re.match(r"C slave 5 target (1000|10000) flag 24", c)]
    # Open, close on the part, open again, in this order (moves in between
    # send the gripper its present position).
    closes = [i for i, c in enumerate(gripper) if c.endswith("target 1000 flag 24")]
    assert len(closes) == 1
    assert "C slave 5 target 10000 flag 24" in gripper[:closes[0]]
    assert "C slave 5 target 10000 flag 24" in gripper[closes[0]:]


def test_pick_and_place_starts_its_own_virtual_arm():
    done = subprocess.run([sys.executable, str(EXAMPLE), "--sim", "--config", str(CONFIG_5W)],
                          capture_output=True, text=True, timeout=180)
    assert done.returncode == 0, done.stdout + done.stderr
    assert "placed at" in done.stdout
