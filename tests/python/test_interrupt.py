"""Ctrl-C during waits, other threads during blocking calls, one arm from
several threads."""

from __future__ import annotations

import re
import threading
import time

import pytest

import jorvane
from conftest import FAST, interrupt_main_when

HOLD = re.compile(r"^C slave (\d) target -?\d+ flag 8$")
# Interrupts must reach Python within this, holds included.
INTERRUPT_LATENCY = 0.5


def decoded(sim, mark, pattern):
    """True once the trace since mark has a command matching pattern."""
    def check():
        return any(re.search(pattern, c) for c in jorvane.sim.commands_in(sim.trace()[mark:]))
    return check


def held_motors(commands):
    return sorted({int(m.group(1)) for m in map(HOLD.match, commands) if m})


@pytest.fixture
def slow(sim, calibrated):
    """A calibrated arm whose sim runs in real time, so moves take seconds."""
    sim.control("timefactor 1")
    return calibrated


@pytest.mark.parametrize("name, start, command", [
    ("joint move", lambda arm: arm.move_joint(0, 150.0, timeout=None), r"^C slave 1 target \d+ flag 24"),
    ("whole-arm move", lambda arm: arm.move_joints([150.0, 30.0, 30.0, 100.0, 20.0], timeout=None),
     r"^C slave 5 target \d+ flag 24"),
    ("Cartesian move", lambda arm: arm.move_to(250.0, 150.0, 100.0, timeout=None),
     r"^C slave 5 target \d+ flag 24"),
    ("gripper", lambda arm: arm.gripper.close(timeout=None), r"^C slave 5 target 1000 flag 24"),
    ("synchronised move", lambda arm: arm.move_joints_synchronised([150.0, 30.0, 30.0, 100.0, 20.0]),
     r"^C slave 5 target \d+ flag 24"),
])
def test_keyboard_interrupt_during_a_wait_arrives_at_once_and_the_arm_holds(sim, slow, name, start,
                                                                            command):
    mark = sim.mark()
    sent = interrupt_main_when(decoded(sim, mark, command), delay=0.3)
    with pytest.raises(KeyboardInterrupt):
        start(slow)
    latency = time.monotonic() - sent[0]
    assert latency < INTERRUPT_LATENCY, name
    after = sim.commands(mark)
    assert held_motors(after) == [1, 2, 3, 4, 5], name
    # The hold is the last thing sent: nothing waits on after the interrupt.
    assert HOLD.match(after[-1])


def test_keyboard_interrupt_during_calibration(sim, arm):
    sim.control("timefactor 1")
    mark = sim.mark()
    sent = interrupt_main_when(decoded(sim, mark, r"^C slave 5 target 32000 flag 24"), delay=0.5)
    with pytest.raises(KeyboardInterrupt):
        arm.calibrate(timeout=None)
    assert time.monotonic() - sent[0] < INTERRUPT_LATENCY
    assert held_motors(sim.commands(mark)) == [1, 2, 3, 4, 5]


def test_keyboard_interrupt_while_another_thread_holds_the_arm(sim, slow):
    mark = sim.mark()
    # Calibration holds the line throughout; reads during a move do not wait.
    mover = threading.Thread(target=lambda: pytest.raises(jorvane.Error, slow.calibrate,
                                                          timeout=3.0))
    mover.start()
    sent = interrupt_main_when(decoded(sim, mark, r"^C slave \d+ declare"), delay=0.3)
    with pytest.raises(KeyboardInterrupt):
        slow.encoders()  # waits for the mover's call to end
    assert time.monotonic() - sent[0] < INTERRUPT_LATENCY
    mover.join(timeout=10)
    assert not mover.is_alive()


def test_closing_the_arm_ends_another_thread_s_wait_with_the_motors_held(sim, slow):
    failures = []

    def mover():
        try:
            slow.move_joint(0, 150.0, timeout=None)
        except Exception as error:  # noqa: BLE001 - checked below
            failures.append(error)

    mark = sim.mark()
    thread = threading.Thread(target=mover)
    thread.start()
    moving = decoded(sim, mark, r"^C slave 1 target \d+ flag 24")
    deadline = time.monotonic() + 10
    while not moving() and time.monotonic() < deadline:
        time.sleep(0.02)
    started = time.monotonic()
    slow.close()
    assert time.monotonic() - started < INTERRUPT_LATENCY
    thread.join(timeout=5)
    assert [str(e) for e in failures] == ["the arm was closed while the call waited"]
    assert isinstance(failures[0], RuntimeError)
    assert held_motors(sim.commands(mark)) == [1, 2, 3, 4, 5]


def test_other_threads_run_during_a_blocking_move(sim, slow):
    ticks = []
    stop = threading.Event()

    def ticker():
        while not stop.is_set():
            ticks.append(time.monotonic())
            time.sleep(0.01)

    thread = threading.Thread(target=ticker)
    started = time.monotonic()
    thread.start()
    try:
        with pytest.raises(jorvane.MotorTimeoutError):
            slow.move_joint(0, 150.0, timeout=1.0)
    finally:
        stop.set()
        thread.join(timeout=5)
    during = [t for t in ticks if started < t < started + 1.0]
    assert len(during) > 50  # about 100 without a GIL held by the move


def test_one_arm_from_several_threads(sim, calibrated):
    sim.control("timefactor 200")
    failures = []
    reads = []

    def reader():
        try:
            for _ in range(40):
                reads.append(calibrated.encoders())
                calibrated.sensors()
        except Exception as error:  # noqa: BLE001 - every failure counts
            failures.append(error)

    def mover():
        try:
            for degrees in (40.0, 0.0, 60.0, 0.0):
                calibrated.move_joint(0, degrees, timeout=20.0)
        except Exception as error:  # noqa: BLE001
            failures.append(error)

    threads = [threading.Thread(target=reader) for _ in range(4)] + [threading.Thread(target=mover)]
    for t in threads:
        t.start()
    for t in threads:
        t.join(timeout=60)
    assert failures == []
    assert len(reads) == 160 and all(len(r) == 5 for r in reads)
    assert abs(calibrated.encoder(0) - calibrated.degrees_to_encoders([0.0] * 5)[0]) < 100


def test_a_progress_callback_may_not_call_its_own_arm(sim, arm):
    def progress(step):
        arm.encoders()

    with pytest.raises(RuntimeError, match="busy"):
        arm.calibrate(progress=progress)
    assert held_motors(sim.commands()) == [1, 2, 3, 4, 5]
