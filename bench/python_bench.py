#!/usr/bin/python3
"""What the Python layer costs, side by side in one run (a bench, not a test).

1. A position read on the same virtual arm: the C++ call in a C++ loop, the
   native core called from Python, and jorvane.Arm.encoder(). Target: the
   Python layer within 10 % of the C++ call.
2. Inverse kinematics: Kinematics.inverse_batch() against a Python loop over
   Kinematics.inverse(), per pose, on every sample model. Target: the batch
   at least 50 times faster.

    PYTHONPATH=build/python bench/python_bench.py [--reads N] [--poses N]
"""

from __future__ import annotations

import argparse
import statistics
import time
from pathlib import Path

import numpy as np

import jorvane

CONFIG_DIR = Path(__file__).resolve().parents[1] / "config"


def bench_reads(reads: int) -> None:
    config = CONFIG_DIR / "orvane5W.cfg"
    with jorvane.sim.start(config=config) as sim, jorvane.Arm.open(device=sim, config=config) as arm:
        core = arm._core
        clock = time.perf_counter
        cpp, native, layer = [], [], []

        def timed_cpp() -> None:
            cpp.append(core._time_encoder_reads(0, 1))

        def timed_native() -> None:
            started = clock()
            core.read_encoder(0)
            native.append(clock() - started)

        def timed_layer() -> None:
            started = clock()
            arm.encoder(0)
            layer.append(clock() - started)

        # One of each in turn, the order rotating, so that the pty's moods and
        # the time since the last read hit all three alike.
        kinds = [timed_cpp, timed_native, timed_layer]
        for i in range(reads):
            for k in range(3):
                kinds[(i + k) % 3]()
    print(f"position read on orvane-sim, {reads} reads of each kind taken in turn "
          "(median, 10th percentile; against the C++ call):")
    base = statistics.median(cpp), statistics.quantiles(cpp, n=10)[0]
    for name, values in (("C++ readMotorEncoder", cpp), ("native core from Python", native),
                         ("jorvane.Arm.encoder", layer)):
        median, low = statistics.median(values), statistics.quantiles(values, n=10)[0]
        print(f"  {name:26s} {median * 1e6:8.1f} us {100 * (median / base[0] - 1):+6.1f} %"
              f"   {low * 1e6:8.1f} us {100 * (low / base[1] - 1):+6.1f} %")


def poses_for(kinematics: jorvane.Kinematics, count: int) -> tuple:
    rng = np.random.default_rng(3)
    middle = kinematics.to_degrees(kinematics.rest)
    spans = np.array([high - low for low, high in kinematics.joint_limits])
    angles = rng.uniform(middle - spans / 4, middle + spans / 4, size=(count, kinematics.motor_count))
    joints = kinematics.to_encoders(angles)
    return kinematics.forward(joints), joints[0]


def bench_inverse(count: int) -> None:
    print(f"inverse kinematics, {count} poses:")
    for config in sorted(CONFIG_DIR.glob("*.cfg")):
        kinematics = jorvane.Kinematics(None, config)
        poses, start = poses_for(kinematics, count)

        started = time.perf_counter()
        targets, found = kinematics.inverse_batch(poses, start)
        batch = (time.perf_counter() - started) / count

        started = time.perf_counter()
        near = start
        for pose in poses:
            try:
                near = kinematics.inverse(pose, near)
            except jorvane.NoSolutionError:
                pass
        loop = (time.perf_counter() - started) / count
        print(f"  {kinematics.model_name:10s} batch {batch * 1e6:7.2f} us/pose  "
              f"loop {loop * 1e6:7.2f} us/pose  {loop / batch:6.1f}x  ({found.sum()} solved)")


def main() -> None:
    parser = argparse.ArgumentParser(description=__doc__.splitlines()[0])
    parser.add_argument("--reads", type=int, default=3000)
    parser.add_argument("--poses", type=int, default=20000)
    args = parser.parse_args()
    bench_reads(args.reads)
    bench_inverse(args.poses)


if __name__ == "__main__":
    main()
