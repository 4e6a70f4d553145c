"""jorvane.Kinematics on NumPy arrays: round trips on the sample models and
the batch against single calls."""

from __future__ import annotations

import numpy as np
import pytest

import jorvane
from conftest import CONFIG_5W, SAMPLE_CONFIGS

MODEL_CONFIGS = [pytest.param(path, id=path.stem) for path in SAMPLE_CONFIGS]


def reachable_joints(kinematics: jorvane.Kinematics, count: int, seed: int = 7) -> np.ndarray:
    """Encoder rows spread over the middle half of every joint's range."""
    rng = np.random.default_rng(seed)
    middle = kinematics.to_degrees(kinematics.rest)
    spans = np.array([high - low for low, high in kinematics.joint_limits])
    lows, highs = middle - spans / 4, middle + spans / 4
    angles = rng.uniform(lows, highs, size=(count, kinematics.motor_count))
    return kinematics.to_encoders(angles)


@pytest.mark.parametrize("config", MODEL_CONFIGS)
def test_forward_of_inverse_returns_the_pose(config):
    kinematics = jorvane.Kinematics(None, config)
    checked = 0
    for joints in reachable_joints(kinematics, 200):
        pose = kinematics.forward(joints)
        try:
            solution = kinematics.inverse(pose, near=joints)
        except jorvane.NoSolutionError:
            continue  # a pose whose solution lies outside some joint's range
        np.testing.assert_allclose(kinematics.forward(solution), pose, rtol=0, atol=1e-9)
        checked += 1
    assert checked >= 100


@pytest.mark.parametrize("config", MODEL_CONFIGS)
def test_the_batch_agrees_with_single_calls(config):
    kinematics = jorvane.Kinematics(None, config)
    joints = reachable_joints(kinematics, 150, seed=11)
    poses = kinematics.forward(joints)
    poses[::10, 2] += 1e5  # every tenth pose out of reach
    targets, found = kinematics.inverse_batch(poses, start=joints[0])
    assert targets.shape == (150, kinematics.motor_count) and targets.dtype == np.int32
    assert found.shape == (150,) and not found[::10].any() and found.sum() >= 100
    near = joints[0]
    for row, pose in enumerate(poses):
        try:
            single = kinematics.inverse(pose, near=near)
        except jorvane.NoSolutionError:
            assert not found[row]
            np.testing.assert_array_equal(targets[row], near)
            near = joints[0]  # the next starts from start again
            continue
        assert found[row]
        np.testing.assert_array_equal(targets[row], single)
        near = single


def test_forward_on_rows_and_the_degree_conversions():
    kinematics = jorvane.Kinematics("Orvane5W", CONFIG_5W)
    assert (kinematics.model_name, kinematics.motor_count) == ("Orvane5W", 5)
    assert kinematics.segment_lengths == (190.0, 139.0, 185.0)
    joints = reachable_joints(kinematics, 6)
    poses = kinematics.forward(joints)
    assert poses.shape == (6, 6)
    for row, pose in zip(joints, poses):
        np.testing.assert_array_equal(kinematics.forward(row), pose)
    np.testing.assert_array_equal(kinematics.to_encoders(kinematics.to_degrees(joints)), joints)
    # The configuration's own numbers: motor 1 stands at -20 degrees on its offset 500.
    assert kinematics.to_degrees([0, 500, 18000, 1000, 0])[1] == pytest.approx(-20.0)


def test_an_unreachable_pose():
    kinematics = jorvane.Kinematics(None, CONFIG_5W)
    with pytest.raises(jorvane.NoSolutionError) as caught:
        kinematics.inverse([5000.0, 0, 0, 0, 0, 0])
    assert caught.value.errno == -60


def test_a_model_name_no_model_answers_to():
    with pytest.raises(ValueError, match="Orvane7X"):
        jorvane.Kinematics("Orvane7X", CONFIG_5W)


@pytest.mark.parametrize("dtype", [np.int64, np.uint16, np.uint32, np.uint64, np.int16])
def test_encoders_of_any_integer_type_that_fits(dtype):
    kinematics = jorvane.Kinematics(None, CONFIG_5W)
    joints = reachable_joints(kinematics, 4)
    poses = kinematics.forward(joints)
    np.testing.assert_array_equal(kinematics.forward(joints.astype(dtype)), poses)
    np.testing.assert_array_equal(kinematics.to_degrees(joints.astype(dtype)[0]),
                                  kinematics.to_degrees(joints[0]))
    near = joints[1].astype(dtype)
    np.testing.assert_array_equal(kinematics.inverse(poses[1].tolist(), near=near.tolist()),
                                  kinematics.inverse(poses[1], near=joints[1]))


def test_the_32_bit_limits_are_counts():
    kinematics = jorvane.Kinematics(None, CONFIG_5W)
    limits = np.array([[2 ** 31 - 1] * 5, [-(2 ** 31)] * 5], dtype=np.int64)
    np.testing.assert_array_equal(kinematics.to_degrees(limits),
                                  kinematics.to_degrees(limits.astype(np.int32)))


def test_rows_with_a_stride_are_solved_as_the_rows_they_are():
    kinematics = jorvane.Kinematics(None, CONFIG_5W)
    poses = kinematics.forward(reachable_joints(kinematics, 6))
    targets, found = kinematics.inverse_batch(poses[::2], start=kinematics.rest)
    again, _ = kinematics.inverse_batch(np.ascontiguousarray(poses[::2]), start=kinematics.rest)
    assert found.all()
    np.testing.assert_array_equal(targets, again)
