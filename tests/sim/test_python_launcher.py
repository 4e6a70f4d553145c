"""jorvane.sim, the one launcher of the Python binding and the Python tests,
loaded from its file: it says why a sim did not start, and its close()
leaves no link behind."""

import os
import sys
from pathlib import Path

import pytest

ROOT = Path(__file__).resolve().parents[2]
SIM = os.environ.get("ORVANE_SIM", "orvane-sim")


sys.path.insert(0, str(ROOT / "tests" / "support"))
import launcher_module  # noqa: E402

launcher = launcher_module.load()


@pytest.mark.parametrize("args, cause", [
    (["--config", "{missing}"], "Cannot open configuration file '{missing}'"),
    (["--motors", "0"], "--motors: '0' is not a number from 1 to 12"),
])
def test_a_sim_that_does_not_start_is_reported_by_its_own_first_error(tmp_path, args, cause):
    missing = tmp_path / "missing.cfg"
    args = [a.format(missing=missing) for a in args]
    with pytest.raises(RuntimeError) as raised:
        launcher.start(sim=SIM, args=args, timeout=10)
    assert str(raised.value) == "orvane-sim did not start: " + cause.format(missing=missing)


def test_close_stops_the_sim_and_removes_its_link(tmp_path):
    link = tmp_path / "arm"
    sim = launcher.start(sim=SIM, link=link, timeout=10)
    assert os.path.realpath(link).startswith("/dev/pts/")
    assert sim.control("status")[0].startswith("motor 0 slave 1 status 0")
    sim.close()
    assert not sim.running
    assert not link.exists()
