#!/usr/bin/python3
"""Pick a part up at one place and put it down at another.

    pick_and_place.py --device /dev/ttyUSB0 --config orvane5W.cfg
    pick_and_place.py --port 3 --config orvane5W.cfg
    pick_and_place.py --sim --config orvane5W.cfg      # on the virtual arm

Positions are in the unit of the configuration's segment lengths (here
millimetres), the tool pointing down.
"""

from __future__ import annotations

import argparse
import contextlib
import sys

import jorvane

PICK = (300.0, -80.0, 120.0)
PLACE = (260.0, 120.0, 140.0)
LIFT = 60.0  # how far above a place the arm travels


def step(progress: jorvane.CalibrationStep) -> None:
    if progress.finished:
        print(f"  motor {progress.motor} calibrated ({progress.step + 1} of {progress.steps})")


def above(place: tuple, height: float = LIFT) -> tuple:
    x, y, z = place
    return (x, y, z + height)


def pick_and_place(arm: jorvane.Arm) -> bool:
    print("calibrating")
    arm.calibrate(progress=step)
    arm.set_velocity_limit(60)

    # Ask first, so that neither place turns out unreachable half-way.
    for where in (PICK, above(PICK), PLACE, above(PLACE)):
        arm.inverse(*where)

    arm.gripper.open()
    arm.move_to(*above(PICK))
    arm.move_to(*PICK)
    try:
        arm.gripper.close(timeout=5.0)
    except jorvane.MotorTimeoutError:
        pass  # the part stops the fingers before they close
    holding = arm.gripper.is_gripping()
    print(f"picked at {PICK}: {'holding the part' if holding else 'nothing in the gripper'}")

    arm.move_to(*above(PICK))
    arm.move_to(*above(PLACE))
    arm.move_to(*PLACE)
    arm.gripper.open()
    arm.move_to(*above(PLACE))
    x, y, z, *_ = arm.pose()
    print(f"placed at {PLACE}; the tool stands at ({x:.1f}, {y:.1f}, {z:.1f})")
    return holding


def main() -> int:
    parser = argparse.ArgumentParser(description=__doc__.splitlines()[0])
    where = parser.add_mutually_exclusive_group(required=True)
    where.add_argument("--port", type=int, help="port 0 to 9 ($JORVANE_COM<n>)")
    where.add_argument("--device", help="serial device")
    where.add_argument("--sim", action="store_true", help="start the virtual arm")
    parser.add_argument("--config", default="orvane5W.cfg", help="the arm's configuration")
    args = parser.parse_args()

    with contextlib.ExitStack() as stack:
        device = args.device
        if args.sim:
            # The part: the fingers meet it at 4000 counts and feel it there.
            device = stack.enter_context(jorvane.sim.start(
                config=args.config, time_factor=20, args=["--object", "10000:4000:250"]))
        try:
            arm = stack.enter_context(jorvane.Arm.open(args.port, device=device, config=args.config))
            holding = pick_and_place(arm)
        except jorvane.Error as error:
            print(f"pick and place failed: {error}", file=sys.stderr)
            return 1
    return 0 if holding else 2


if __name__ == "__main__":
    sys.exit(main())
