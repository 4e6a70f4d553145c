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


def per_call(function, count: int) -> float:
    started = time.perf_counter()
    for _ in range(count):
        function()
    return (time.perf_counter() - started) / count


def bench_reads(reads: int, rounds: int) -> None:
    config = CONFIG_DIR / "orvane5W.cfg"
    with jorvane.sim.start(config=config) as sim, jorvane.Arm.open(device=sim, config=config) as arm:
        core = arm._core
        cpp, native, layer = [], [], []
        for _ in range(rounds):  # interleaved, so that drift hits all three alike
            cpp.append(core._time_encoder_reads(0, reads) / reads)
            native.append(per_call(lambda: core.read_encoder(0), reads))
            layer.append(per_call(lambda: arm.encoder(0), reads))
    print(f"position read on orvane-sim, {rounds} interleaved rounds of {reads} reads "
          "(per call: median, fastest round; against the C++ call):")
    base_median, base_fastest = statistics.median(cpp), min(cpp)
    for name, values in (("C++ readMotorEncoder", cpp), ("native core from Python", native),
                         ("jorvane.Arm.encoder", layer)):
        median, fastest = statistics.median(values), min(values)
        print(f"  {name:26s} {median * 1e6:8.1f} us {100 * (median / base_median - 1):+6.1f} %"
              f"   {fastest * 1e6:8.1f} us {100 * (fastest / base_fastest - 1):+6.1f} %")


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
    parser.add_argument("--reads", type=int, default=300)
    parser.add_argument("--rounds", type=int, default=21)
    parser.add_argument("--poses", type=int, default=20000)
    args = parser.parse_args()
    bench_reads(args.reads, args.rounds)
    bench_inverse(args.poses)


if __name__ == "__main__":
    main()
