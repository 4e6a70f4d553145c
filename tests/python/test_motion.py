"""Streamed motions from Python against orvane-sim: lines, paths, joint
paths, trajectories and servo, their dry runs and their refusals."""

from __future__ import annotations

import math
import time

import numpy as np
import pytest

import jorvane
from conftest import motion_commands


@pytest.fixture
def fast(rig):
    """The calibrated rig with limits a line can use, back at its start."""
    arm = rig.arm
    arm.set_velocity_limit(250)
    arm.set_acceleration_limit(250)
    arm.move_joints_encoders([15833, 11500, 10500, 9000, 10000], tolerance=5)
    rig.since = rig.sim.mark()
    return rig


def sent(rig) -> list:
    return motion_commands(rig.sim.commands(rig.since))


def test_a_line_ends_where_its_dry_run_says(fast):
    arm = fast.arm
    p = arm.pose()
    goal = (p.x - 50, p.y, p.z + 30)
    plan = arm.plan_linear(*goal, speed=40)
    assert plan.refusal is None
    assert plan.poses.shape == (len(plan.times), 6) and plan.encoders.shape == (len(plan.times), 5)
    assert np.all(np.diff(plan.times) > 0)
    assert sent(fast) == []  # the dry run moved nothing

    arm.move_linear(*goal, speed=40)
    end = arm.pose()
    assert math.dist((end.x, end.y, end.z), goal) < 0.5
    assert np.abs(np.asarray(arm.encoders()) - plan.encoders[-1]).max() <= 5
    assert any(c.startswith("P") for c in sent(fast))  # streamed with the group move


def test_a_refused_path_raises_and_sends_nothing(fast):
    arm = fast.arm
    p = arm.pose()
    far = np.array([[p.x - 20, p.y, p.z, 0, 0, 0], [p.x + 2000, p.y, p.z, 0, 0, 0]])
    with pytest.raises(jorvane.Error, match="Path refused at sample"):
        arm.move_path(far, speed=40, blend_radius=5)
    refused = arm.plan_path(far, speed=40, blend_radius=5)
    assert refused.refusal.startswith("Path refused at sample")
    with pytest.raises(ValueError, match="shape"):
        arm.move_path(far[:, :3], speed=40)
    assert sent(fast) == []


def test_joint_paths_and_trajectories_go_through_their_points(fast):
    arm = fast.arm
    start = np.asarray(arm.joints())
    waypoint = start + [5, -3, 4, 0, 0]
    arm.move_joint_path(np.array([waypoint, start + [0, 3, 0, 0, 0]]), speed_fraction=0.8)
    assert np.abs(np.asarray(arm.joints()) - (start + [0, 3, 0, 0, 0])).max() < 0.1

    here = np.asarray(arm.joints())
    times = np.linspace(0.1, 2.0, 20)
    offsets = 4 * (1 - np.cos(np.pi * times / 2.0))[:, None] * [1, 0, -1, 0, 0]
    began = time.monotonic()
    arm.follow_trajectory(times, here + offsets, tolerances=np.full(5, 1.0))
    assert time.monotonic() - began == pytest.approx(2.0, abs=0.5)
    assert np.abs(np.asarray(arm.joints()) - (here + offsets[-1])).max() < 0.1


def test_servo_follows_the_newest_target_until_held(fast):
    arm = fast.arm
    target = arm.encoders()
    for _ in range(30):
        target[0] += 20
        arm.servo(target)
        time.sleep(0.01)
    deadline = time.monotonic() + 5
    while arm.encoders() != target and time.monotonic() < deadline:
        time.sleep(0.02)
    assert arm.encoders() == target
    arm.hold()
    with pytest.raises(jorvane.OutOfRangeError):
        arm.servo([10**6] * 5)
