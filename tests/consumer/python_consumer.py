"""Drives the installed orvane-sim through the installed jorvane module."""
import sys

import jorvane

config, version = sys.argv[1], sys.argv[2]
if not jorvane.__file__.startswith("/usr/lib/python3/dist-packages/"):
    sys.exit(f"jorvane imported from {jorvane.__file__}, not from the installed package")
if jorvane.__version__ != version:
    sys.exit(f"jorvane.__version__ is {jorvane.__version__}, the package {version}")
with jorvane.sim.start(config=config, time_factor=50) as sim, \
        jorvane.Arm.open(device=sim, config=config) as arm:
    arm.calibrate(timeout=120)
    arm.move_joint(1, 60.0, timeout=30)
    after = arm.joints()
    if abs(after[1] - 60.0) > 1.0:
        sys.exit(f"joint 1 at {after[1]} degrees after a move to 60")
print(f"ok: the installed module {version} moved joint 1 to {after[1]:.1f} degrees")
