"""The arm against orvane-sim: opening, calibration, joints, Cartesian
moves, the gripper, sensors and limits."""

from __future__ import annotations

import re
import time

import pytest

import jorvane
from conftest import CONFIG_5W, FAST, motion_commands

# The sample arm's calibration order and starting positions.
CALIBRATION_ORDER = [4, 3, 2, 1, 0]
STARTING_ENCODERS = [15833, 11500, 10500, 9000, 10000]


def sim_motors(sim: jorvane.sim.VirtualArm) -> list:
    rows = []
    for line in sim.control("status"):
        m = re.search(r"status (\d+) encoder (-?\d+) target (-?\d+) flag (\d+)", line)
        if m:
            rows.append(tuple(int(g) for g in m.groups()))
    return rows


def test_open_by_port_reads_the_device_from_the_environment(tmp_path, monkeypatch):
    link = tmp_path / "arm"
    with jorvane.sim.start(config=CONFIG_5W, time_factor=FAST, link=link) as sim:
        monkeypatch.setenv("JORVANE_COM3", str(link))
        with jorvane.Arm.open(port=3, config=CONFIG_5W) as arm:
            assert (arm.motor_count, arm.model_name, arm.gripper_present) == (5, "Orvane5W", True)
            assert "JORVANE_COM3" in repr(arm)
            assert arm.encoders() == [e for _, e, _, _ in sim_motors(sim)]


def test_calibration_reports_every_motor_in_order_and_ends_at_the_start(sim, arm):
    steps = []
    arm.calibrate(progress=steps.append)
    stages = [jorvane.CalibrationStage.SEARCHING_STOP, jorvane.CalibrationStage.MOVING_TO_START,
              jorvane.CalibrationStage.DONE]
    assert [(s.motor, s.step, s.stage) for s in steps] == \
        [(motor, k, stage) for k, motor in enumerate(CALIBRATION_ORDER) for stage in stages]
    assert all(s.steps == 5 for s in steps)
    assert [s.motor for s in steps if s.finished] == CALIBRATION_ORDER
    for motor, (target, now) in enumerate(zip(STARTING_ENCODERS, arm.encoders())):
        assert abs(target - now) < 100, motor


def test_a_progress_callback_that_raises_ends_calibration_with_the_motors_held(sim, arm):
    class Stop(Exception):
        pass

    def progress(step):
        if step.finished:
            raise Stop()

    with pytest.raises(Stop):
        arm.calibrate(progress=progress)
    holds = [c for c in sim.commands() if re.match(r"C slave \d+ target -?\d+ flag 8$", c)]
    assert len(holds) >= 5


def test_calibration_time_out_raises_and_holds(sim, arm):
    started = time.monotonic()
    with pytest.raises(jorvane.MotorTimeoutError) as caught:
        arm.calibrate(timeout=0.5)
    assert 0.4 < time.monotonic() - started < 3.0
    assert caught.value.errno == -36
    assert "flag 8" in sim.commands()[-1]


def test_joints_in_degrees_and_counts(rig):
    arm, sim = rig.arm, rig.sim
    arm.move_joint(1, 60.0, tolerance=20)
    assert arm.joint(1) == pytest.approx(60.0, abs=0.2)
    arm.move_joint_encoder(2, 12000, tolerance=20)
    assert abs(arm.encoder(2) - 12000) < 20
    encoders = arm.encoders()
    assert arm.joints() == pytest.approx(arm.encoders_to_degrees(encoders))
    assert [e for _, e, _, _ in sim_motors(sim)] == encoders
    lows, highs = zip(*arm.joint_limits)
    assert all(lo < hi for lo, hi in arm.joint_limits)
    assert lows[0] == pytest.approx(-170.0, abs=0.01) and highs[0] == pytest.approx(185.0, abs=0.01)


def test_move_all_joints_plain_and_synchronised(rig):
    arm = rig.arm
    targets = [10.0, 80.0, 100.0, 170.0, 90.0]
    arm.move_joints(targets, tolerance=30)
    assert arm.joints() == pytest.approx(targets, abs=0.5)
    before = arm.velocity_limits()
    back = [0.0, 90.0, 90.0, 180.0, 100.0]
    arm.move_joints_synchronised(back, velocity=60)
    assert arm.joints() == pytest.approx(back, abs=0.5)
    assert arm.velocity_limits() == before


def test_a_move_with_a_timeout_raises_after_it_and_the_motor_goes_on(rig):
    arm, sim = rig.arm, rig.sim
    sim.control("timefactor 1")
    try:
        started = time.monotonic()
        with pytest.raises(jorvane.MotorTimeoutError):
            arm.move_joint(0, 100.0, timeout=0.3)
        assert 0.25 < time.monotonic() - started < 1.5
        moving = sim_motors(sim)[0]
        assert moving[2] == arm.degrees_to_encoders([100.0, 0, 0, 0, 0])[0]
        assert moving[3] == 24
    finally:
        sim.control(f"timefactor {FAST}")
    arm.move_joint(0, 0.0, timeout=20)


def test_cartesian_moves_reach_the_pose_and_use_the_inverse(rig):
    arm, sim = rig.arm, rig.sim
    start = arm.pose()
    for target in [(start.x - 40, start.y + 60, start.z - 30), (280.0, -50.0, 150.0), tuple(start[:3])]:
        solution = arm.inverse(*target)
        mark = sim.mark()
        arm.move_to(*target)
        sent = [c for c in sim.commands(mark) if c.startswith("C slave")]
        assert sent == [f"C slave {i + 1} target {e} flag 24" for i, e in enumerate(solution.encoders)]
        reached = arm.pose()
        assert reached.x == pytest.approx(target[0], abs=3.0)
        assert reached.y == pytest.approx(target[1], abs=3.0)
        assert reached.z == pytest.approx(target[2], abs=3.0)
    assert isinstance(start, tuple) and start._fields == ("x", "y", "z", "phi", "theta", "psi")


def test_inverse_from_a_given_start_moves_nothing(rig):
    arm, sim = rig.arm, rig.sim
    here = arm.encoders()
    pose = arm.pose()
    mark = sim.mark()
    solution = arm.inverse(*pose[:3], near=here)
    assert sim.commands(mark) == []
    assert all(abs(a - b) <= 2 for a, b in zip(solution.encoders, here))
    assert solution.degrees == pytest.approx(arm.encoders_to_degrees(list(solution.encoders)))


def test_an_unreachable_pose_raises_and_sends_nothing(rig):
    arm, sim = rig.arm, rig.sim
    mark = sim.mark()
    with pytest.raises(jorvane.NoSolutionError) as caught:
        arm.move_to(5000.0, 0.0, 0.0)
    assert caught.value.errno == -60 and str(caught.value) == "No solution found"
    with pytest.raises(jorvane.NoSolutionError):
        arm.inverse(0.0, 0.0, 5000.0)
    assert motion_commands(sim.commands(mark)) == []


@pytest.mark.parametrize("move", [
    lambda arm: arm.move_joint(0, 1000.0),
    lambda arm: arm.move_joint_encoder(1, -5000),
    lambda arm: arm.move_joints([0.0, 90.0, 90.0, 180.0, 500.0]),
    lambda arm: arm.move_joints_synchronised(encoders=[15833, 11500, 10500, 9000, 99999]),
])
def test_out_of_range_raises_and_sends_nothing(rig, move):
    mark = rig.sim.mark()
    with pytest.raises(jorvane.OutOfRangeError) as caught:
        move(rig.arm)
    assert caught.value.errno == -35
    assert motion_commands(rig.sim.commands(mark)) == []


def test_gripper_opens_closes_and_feels_an_object(tmp_path):
    with jorvane.sim.start(config=CONFIG_5W, time_factor=FAST, trace=True,
                           args=["--object", "10000:4000:250"]) as sim, \
            jorvane.Arm.open(device=sim, config=CONFIG_5W) as arm:
        arm.calibrate()
        arm.gripper.open()
        assert abs(arm.gripper.position - 10000) < 100
        assert not arm.gripper.is_closed and not arm.gripper.is_gripping()
        with pytest.raises(jorvane.MotorTimeoutError):
            arm.gripper.close(timeout=2.0)  # the object stops the fingers at 4000
        assert arm.gripper.is_gripping()
        sim.control("object off")
        arm.gripper.close()
        assert abs(arm.gripper.position - 1000) < 100 and arm.gripper.is_closed
        assert not arm.gripper.is_gripping()


def test_sensors_as_a_dataclass(rig):
    rig.sim.control("sensors 0 " + " ".join(str(v) for v in [0, 250, 2, 3, 4, 5, 6, 210,
                                                          8, 245, 10, 130, 12, 13, 14, 220]))
    sensors = rig.arm.sensors()
    assert sensors.raw == (0, 250, 2, 3, 4, 5, 6, 210, 8, 245, 10, 130, 12, 13, 14, 220)
    assert sensors.left == sensors.raw[:8] and sensors.right == sensors.raw[8:]
    assert sensors.proximity == ((31, 50, 31, 31, 41), (31, 49, 31, 32, 41))
    assert sensors.force == ((6, 210), (14, 220))
    assert sensors.gripping and rig.arm.gripper.is_gripping()
    rig.sim.control("sensors 0 " + " ".join(["0"] * 16))
    assert not rig.arm.sensors().gripping


def test_speed_and_acceleration_limits(rig):
    arm, sim = rig.arm, rig.sim
    mark = sim.mark()
    arm.set_velocity_limit(30)
    arm.set_velocity_limit(45, motor=2)
    arm.set_acceleration_limit(3)
    arm.set_acceleration_limit(1, motor=4)
    sent = sim.commands(mark)
    assert [c for c in sent if "speed limits" in c] == \
        [f"S slave {s} speed limits 30 30" for s in range(1, 6)] + ["S slave 3 speed limits 45 45"]
    assert [c for c in sent if "accel limit" in c] == \
        [f"S slave {s} accel limit 3 0" for s in range(1, 6)] + ["S slave 5 accel limit 1 0"]
    assert arm.velocity_limits() == [30, 30, 45, 30, 30]
    assert arm.acceleration_limits() == [3, 3, 3, 3, 1]
    arm.set_velocity_limit(80)
    arm.set_acceleration_limit(2)


def test_context_manager_closes_on_an_exception_and_the_port_opens_again(sim):
    class Failure(Exception):
        pass

    with pytest.raises(Failure):
        with jorvane.Arm.open(device=sim, config=CONFIG_5W) as arm:
            arm.encoders()
            raise Failure()
    assert arm.closed
    with pytest.raises(RuntimeError, match="closed"):
        arm.encoders()
    with jorvane.Arm.open(device=sim, config=CONFIG_5W) as again:
        assert len(again.encoders()) == 5


def test_a_second_open_of_a_held_port_is_refused(sim, arm):
    with pytest.raises(jorvane.PortBusyError) as caught:
        jorvane.Arm.open(device=sim, config=CONFIG_5W)
    assert isinstance(caught.value, jorvane.LineError) and caught.value.errno == -10
