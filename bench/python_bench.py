#!/usr/bin/python3
"""What the Python layer costs, side by side in one run (a bench, not a test).

1. A position read on the same virtual arm: the C++ call in a C++ loop, the
   native core called from Python, and jorvane.Arm.encoder(). Target: the
   Python layer within 10 % of the C++ call.
2. Kinematics on every sample model: inverse_batch() and forward() on n
   rows against n single calls of inverse() and forward(), per pose.
   Target: a single call within 2 us.
3. With --compare-with DIR, the same for the package in DIR (another build's
   PYTHONPATH) and this one, in processes taken in turn: before and after.

    PYTHONPATH=build/python bench/python_bench.py [--reads N] [--poses N]
        [--compare-with OTHER_BUILD/python]
"""

from __future__ import annotations

import argparse
import json
import os
import statistics
import subprocess
import sys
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


def cases_for(kinematics: jorvane.Kinematics, count: int) -> tuple:
    """count reachable encoder rows, their poses and the first row."""
    rng = np.random.default_rng(3)
    middle = kinematics.to_degrees(kinematics.rest)
    spans = np.array([high - low for low, high in kinematics.joint_limits])
    angles = rng.uniform(middle - spans / 4, middle + spans / 4, size=(count, kinematics.motor_count))
    joints = kinematics.to_encoders(angles)
    return joints, kinematics.forward(joints)


def time_kinematics(count: int, rounds: int) -> dict:
    """Microseconds per pose of the batches and of single calls, the best
    of rounds, for every sample model."""
    clock = time.perf_counter
    found = {}
    for config in sorted(CONFIG_DIR.glob("*.cfg")):
        kinematics = jorvane.Kinematics(None, config)
        joints, poses = cases_for(kinematics, count)
        # Single calls take vectors the caller already has.
        joint_rows, pose_rows = list(joints), list(poses)
        best = {}

        def keep(name: str, started: float) -> None:
            best[name] = min(best.get(name, float("inf")), (clock() - started) / count * 1e6)

        for _ in range(rounds):
            started = clock()
            kinematics.inverse_batch(poses, joints[0])
            keep("inverse batch", started)
            started = clock()
            near = joints[0]
            for pose in pose_rows:
                try:
                    near = kinematics.inverse(pose, near)
                except jorvane.NoSolutionError:
                    pass
            keep("inverse single", started)
            started = clock()
            kinematics.forward(joints)
            keep("forward batch", started)
            started = clock()
            for row in joint_rows:
                kinematics.forward(row)
            keep("forward single", started)
        found[kinematics.model_name] = best
    return found


def print_kinematics(count: int, rounds: int) -> None:
    print(f"kinematics, {count} poses, best of {rounds} rounds (us per pose; single against batch):")
    for model, times in time_kinematics(count, rounds).items():
        cells = []
        for kind in ("inverse", "forward"):
            batch, single = times[f"{kind} batch"], times[f"{kind} single"]
            cells.append(f"{kind} batch {batch:6.2f} single {single:6.2f} ({single / batch:5.1f}x)")
        print(f"  {model:10s} " + "   ".join(cells))


def compare_kinematics(before: str, count: int, rounds: int) -> None:
    """The kinematics times of the package in directory before and of this
    one, each in a process of its own, taken in turn."""
    this = str(Path(jorvane.__file__).resolve().parents[1])
    runs = {"before": [], "after": []}
    for _ in range(rounds):
        for name, path in (("before", before), ("after", this)):
            env = dict(os.environ, PYTHONPATH=path)
            out = subprocess.run([sys.executable, __file__, "--kinematics-json", "--poses", str(count)],
                                 env=env, capture_output=True, text=True, check=True, timeout=600)
            runs[name].append(json.loads(out.stdout))
    print(f"kinematics before ({before}) and after ({this}), {count} poses, "
          f"best of {rounds} processes each (us per pose):")
    for model in runs["after"][0]:
        for measure in runs["after"][0][model]:
            old = min(r[model][measure] for r in runs["before"])
            new = min(r[model][measure] for r in runs["after"])
            print(f"  {model:10s} {measure:15s} before {old:6.2f}  after {new:6.2f}  ({old / new:5.1f}x)")


def main() -> None:
    parser = argparse.ArgumentParser(description=__doc__.splitlines()[0])
    parser.add_argument("--reads", type=int, default=3000)
    parser.add_argument("--poses", type=int, default=20000)
    parser.add_argument("--rounds", type=int, default=3)
    parser.add_argument("--compare-with", metavar="DIR",
                        help="also time the kinematics of the package in DIR (a PYTHONPATH)")
    parser.add_argument("--kinematics-json", action="store_true", help=argparse.SUPPRESS)
    args = parser.parse_args()
    if args.kinematics_json:
        print(json.dumps(time_kinematics(args.poses, args.rounds)))
        return
    bench_reads(args.reads)
    print_kinematics(args.poses, args.rounds)
    if args.compare_with:
        compare_kinematics(args.compare_with, args.poses, args.rounds)


if __name__ == "__main__":
    main()
