"""Fixtures: orvane-sim through jorvane.sim, and arms opened on it."""

from __future__ import annotations

import signal
import threading
import time
from pathlib import Path
from typing import Callable, Iterator, List

import pytest

import jorvane

ROOT = Path(__file__).resolve().parents[2]
CONFIG_DIR = ROOT / "config"
CONFIG_5W = CONFIG_DIR / "orvane5W.cfg"
SAMPLE_CONFIGS = sorted(CONFIG_DIR.glob("*.cfg"))
# Simulated time runs this much faster, so calibration takes seconds.
FAST = 100.0


def motion_commands(commands: List[str]) -> List[str]:
    """The commands that move or set up a motor: targets, declared
    positions, settings, group moves; not the reads."""
    return [c for c in commands if c.split(" ")[0] in ("C", "S", "K", "O", "P", "A", "G", "L")]


@pytest.fixture
def sim() -> Iterator[jorvane.sim.VirtualArm]:
    with jorvane.sim.start(config=CONFIG_5W, time_factor=FAST, trace=True) as arm_sim:
        yield arm_sim


@pytest.fixture
def arm(sim: jorvane.sim.VirtualArm) -> Iterator[jorvane.Arm]:
    with jorvane.Arm.open(device=sim, config=CONFIG_5W) as opened:
        yield opened


@pytest.fixture
def calibrated(arm: jorvane.Arm) -> jorvane.Arm:
    arm.calibrate()
    return arm


class CalibratedRig:
    """One calibrated arm on one sim, shared by a module's gentler tests."""

    def __init__(self) -> None:
        self.sim = jorvane.sim.start(config=CONFIG_5W, time_factor=FAST, trace=True)
        self.arm = jorvane.Arm.open(device=self.sim, config=CONFIG_5W)
        self.arm.calibrate()

    def close(self) -> None:
        self.arm.close()
        self.sim.close()


@pytest.fixture(scope="module")
def rig() -> Iterator[CalibratedRig]:
    shared = CalibratedRig()
    yield shared
    shared.close()


def interrupt_main_when(ready: Callable[[], bool], delay: float, limit: float = 10.0) -> List[float]:
    """From another thread: once ready() holds (polled), waits delay seconds
    and sends SIGINT to the main thread. Returns a list that receives the
    monotonic time of the signal."""
    sent: List[float] = []
    main = threading.main_thread().ident
    assert main is not None

    def interrupter() -> None:
        deadline = time.monotonic() + limit
        while not ready() and time.monotonic() < deadline:
            time.sleep(0.02)
        time.sleep(delay)
        sent.append(time.monotonic())
        signal.pthread_kill(main, signal.SIGINT)

    threading.Thread(target=interrupter, daemon=True).start()
    return sent
