"""Bad arguments: Python's own exceptions, before anything reaches the arm."""

from __future__ import annotations

import math
import re
from pathlib import Path

import numpy as np
import pytest

import jorvane
from conftest import CONFIG_5W

NAN = math.nan
INF = math.inf

# (what, call, exception)
ARM_CASES = [
    ("motor index as text", lambda a: a.move_joint("0", 10.0), TypeError),
    ("motor index as bool", lambda a: a.move_joint(True, 10.0), TypeError),
    ("motor index as float", lambda a: a.encoder(1.0), TypeError),
    ("motor index past the last", lambda a: a.move_joint(5, 10.0), IndexError),
    ("negative motor index", lambda a: a.joint(-1), IndexError),
    ("NaN angle", lambda a: a.move_joint(0, NAN), ValueError),
    ("infinite angle", lambda a: a.move_joint(0, -INF), ValueError),
    ("angle as text", lambda a: a.move_joint(0, "10"), TypeError),
    ("encoder target as float", lambda a: a.move_joint_encoder(0, 100.5), TypeError),
    ("encoder target beyond 32 bits", lambda a: a.move_joint_encoder(0, 2 ** 31), ValueError),
    ("zero timeout", lambda a: a.move_joint(0, 10.0, timeout=0), ValueError),
    ("negative timeout", lambda a: a.move_joint(0, 10.0, timeout=-1.0), ValueError),
    ("NaN timeout", lambda a: a.move_joint(0, 10.0, timeout=NAN), ValueError),
    ("infinite timeout", lambda a: a.move_to(300.0, 0.0, 200.0, timeout=INF), ValueError),
    ("timeout as text", lambda a: a.move_joint(0, 10.0, timeout="1"), TypeError),
    ("zero tolerance", lambda a: a.move_joint(0, 10.0, tolerance=0), ValueError),
    ("tolerance as float", lambda a: a.move_joint(0, 10.0, tolerance=1.5), TypeError),
    ("wait as text", lambda a: a.move_joint(0, 10.0, wait="yes"), TypeError),
    ("too few joints", lambda a: a.move_joints([0.0] * 4), ValueError),
    ("a joint as text", lambda a: a.move_joints([0.0, 0.0, 0.0, 0.0, "a"]), TypeError),
    ("a NaN joint", lambda a: a.move_joints([0.0, NAN, 0.0, 0.0, 0.0]), ValueError),
    ("joints as text", lambda a: a.move_joints("01234"), TypeError),
    ("too many encoder targets", lambda a: a.move_joints_encoders([0] * 6), ValueError),
    ("synchronised without targets", lambda a: a.move_joints_synchronised(), TypeError),
    ("synchronised at speed 0", lambda a: a.move_joints_synchronised([0.0] * 5, velocity=0), ValueError),
    ("NaN coordinate", lambda a: a.move_to(NAN, 0.0, 0.0), ValueError),
    ("infinite orientation", lambda a: a.move_to(300.0, 0.0, 200.0, psi=INF), ValueError),
    ("coordinate as text", lambda a: a.move_to("300", 0.0, 200.0), TypeError),
    ("inverse near too short", lambda a: a.inverse(300.0, 0.0, 200.0, near=[1, 2]), ValueError),
    ("inverse with a NaN", lambda a: a.inverse(300.0, NAN, 200.0), ValueError),
    ("speed above a byte", lambda a: a.set_velocity_limit(256), ValueError),
    ("negative speed", lambda a: a.set_velocity_limit(-1), ValueError),
    ("speed as float", lambda a: a.set_velocity_limit(30.5), TypeError),
    ("speed for motor 7", lambda a: a.set_velocity_limit(30, motor=7), IndexError),
    ("acceleration above a byte", lambda a: a.set_acceleration_limit(300), ValueError),
    ("progress not callable", lambda a: a.calibrate(progress=5), TypeError),
    ("zero calibration timeout", lambda a: a.calibrate(timeout=0), ValueError),
    ("gripper with a negative timeout", lambda a: a.gripper.open(timeout=-3.0), ValueError),
    ("gripper with a zero tolerance", lambda a: a.gripper.close(tolerance=0), ValueError),
    ("negative sensor controller", lambda a: a.sensors(controller=-1), ValueError),
    ("sensor controller not on the arm", lambda a: a.sensors(controller=3), IndexError),
    ("conversion of too few angles", lambda a: a.degrees_to_encoders([1.0]), ValueError),
]

OPEN_CASES = [
    ("neither port nor device", lambda: jorvane.Arm.open(config=CONFIG_5W), TypeError),
    ("port and device", lambda: jorvane.Arm.open(3, device="/dev/null", config=CONFIG_5W), TypeError),
    ("port 10", lambda: jorvane.Arm.open(port=10, config=CONFIG_5W), ValueError),
    ("port as text", lambda: jorvane.Arm.open(port="3", config=CONFIG_5W), TypeError),
    ("device as a number", lambda: jorvane.Arm.open(device=5, config=CONFIG_5W), TypeError),
    ("sim time factor 0", lambda: jorvane.sim.start(time_factor=0), ValueError),
]

# (what, call, exception, the message's words)
KINEMATICS_CASES = [
    ("fractional encoders", lambda k: k.forward([1.5] * 5), TypeError,
     "joints must hold integer encoder counts, not float64"),
    ("too few encoders", lambda k: k.forward([0] * 4), ValueError,
     r"joints must have shape \(5,\) or \(n, 5\), not \(4,\)"),
    ("encoders as a 3-D array", lambda k: k.forward(np.zeros((2, 2, 5), dtype=int)), ValueError,
     r"not \(2, 2, 5\)"),
    ("boolean encoders", lambda k: k.forward([True] * 5), TypeError, "not bool"),
    ("encoders beyond 32 bits", lambda k: k.forward(np.array([2 ** 31] + [0] * 4, dtype=np.uint64)),
     ValueError, "joints must fit in 32 bits"),
    ("encoders below 32 bits", lambda k: k.to_degrees([-(2 ** 31) - 1] + [0] * 4), ValueError,
     "joints must fit in 32 bits"),
    ("encoders of mixed lengths", lambda k: k.forward([[0] * 5, [0] * 4]), ValueError, ""),
    ("NaN pose", lambda k: k.inverse([NAN] * 6), ValueError, "pose must be finite"),
    ("five-value pose", lambda k: k.inverse([0.0] * 5), ValueError,
     r"pose must have shape \(6,\), not \(5,\)"),
    ("a single number as pose", lambda k: k.inverse(300.0), ValueError, r"not \(\)"),
    ("pose as text", lambda k: k.inverse(["a"] * 6), TypeError, "pose must hold real numbers, not <U1"),
    ("complex pose", lambda k: k.inverse([1j] * 6), TypeError, "not complex128"),
    ("pose of objects", lambda k: k.inverse([None] * 6), TypeError, "not object"),
    ("near too long", lambda k: k.inverse([300.0, 0, 200.0, 0, 0, 0], near=[0] * 6), ValueError,
     r"near must have shape \(5,\), not \(6,\)"),
    ("fractional near", lambda k: k.inverse([300.0, 0, 200.0, 0, 0, 0], near=[0.5] * 5), TypeError,
     "near must hold integer encoder counts"),
    ("batch of 1-D poses", lambda k: k.inverse_batch([0.0] * 6), ValueError,
     r"poses must have shape \(n, 6\), not \(6,\)"),
    ("batch with an infinity", lambda k: k.inverse_batch([[INF] * 6]), ValueError, "poses must be finite"),
    ("batch start as rows", lambda k: k.inverse_batch([[0.0] * 6], start=[[0] * 5]), ValueError,
     r"start must have shape \(5,\), not \(1, 5\)"),
    ("degrees with a NaN", lambda k: k.to_encoders([NAN] * 5), ValueError, "degrees must be finite"),
    ("degrees in rows of 4", lambda k: k.to_encoders(np.zeros((3, 4))), ValueError,
     r"degrees must have shape \(5,\) or \(n, 5\), not \(3, 4\)"),
]

# Paths with a NUL: the C library would open the part before it.
NUL_CASES = [
    ("kinematics configuration", lambda: jorvane.Kinematics(None, f"{CONFIG_5W}\0x"), ValueError),
    ("kinematics configuration as a Path", lambda: jorvane.Kinematics(None, Path(f"{CONFIG_5W}\0")),
     ValueError),
    ("native kinematics configuration", lambda: jorvane._native.NativeKinematics("", f"{CONFIG_5W}\0"),
     ValueError),
    ("sim configuration", lambda: jorvane.sim.start(config=f"{CONFIG_5W}\0x"), ValueError),
    ("sim link", lambda: jorvane.sim.start(config=CONFIG_5W, link="/tmp/arm\0x"), ValueError),
    ("sim program", lambda: jorvane.sim.start(sim="/bin/true\0x"), ValueError),
    ("a path as bytes", lambda: jorvane.Kinematics(None, bytes(CONFIG_5W)), TypeError),
]


def run_cases(cases, subject):
    """Each case's exception (and message, where a case gives one), with the
    cases that raised something else."""
    wrong = []
    for what, call, expected, *message in cases:
        try:
            call(*subject)
        except expected as error:
            if message and not re.search(message[0], str(error)):
                wrong.append(f"{what}: {type(error).__name__}: {error}")
            continue
        except Exception as error:  # noqa: BLE001 - reported below
            wrong.append(f"{what}: {type(error).__name__}: {error}")
            continue
        wrong.append(f"{what}: nothing raised")
    return wrong


def test_bad_arm_arguments_are_refused_before_sending(sim, arm):
    mark = sim.mark()
    assert run_cases(ARM_CASES, (arm,)) == []
    assert sim.commands(mark) == []


def test_bad_open_arguments():
    assert run_cases(OPEN_CASES, ()) == []


def test_bad_kinematics_arguments():
    kinematics = jorvane.Kinematics(None, CONFIG_5W)
    assert run_cases(KINEMATICS_CASES, (kinematics,)) == []


def test_paths_with_a_nul_are_refused():
    assert run_cases(NUL_CASES, ()) == []


@pytest.mark.parametrize("where", ["device", "config"])
def test_an_arm_path_with_a_nul_is_refused_before_sending(sim, where):
    paths = {"device": sim.device, "config": str(CONFIG_5W)}
    mark = sim.mark()
    paths[where] += "\0x"
    with pytest.raises(ValueError, match="embedded null character"):
        jorvane.Arm.open(**paths)
    assert sim.settled_trace()[mark:] == []


def test_a_gripper_move_without_a_gripper(sim, tmp_path):
    config = tmp_path / "no-gripper.cfg"
    config.write_text(CONFIG_5W.read_text().replace('isPresent = "YES";', 'isPresent = "NO";'))
    with jorvane.Arm.open(device=sim, config=config) as arm:
        mark = sim.mark()
        with pytest.raises(RuntimeError, match="no gripper"):
            arm.gripper.open()
        assert sim.commands(mark) == []
