"""Takes the README's picture of the view: the sample arm calibrated, then
moved, in headless Chromium.

    /usr/bin/python3 tests/view/screenshot.py BUILD_DIR docs/view-screenshot.png
"""

import os
import sys
import time

sys.path.insert(0, os.path.dirname(__file__))
os.environ.setdefault("ORVANE_SIM", os.path.join(sys.argv[1], "sim", "orvane-sim"))
os.environ.setdefault("JORVANE_TOOL", os.path.join(sys.argv[1], "tools", "jorvane"))
os.environ.setdefault("JORVANE_CONFIG_DIR", os.path.join(os.path.dirname(__file__), "..", "..",
                                                         "config"))
import view_support as vs  # noqa: E402 (after the paths it reads)
from PIL import Image  # noqa: E402

sim = vs.Sim("--config", vs.CONFIG_5W, "--view", "--time-factor", "20").start(expect_view=True)
driver = None
try:
    vs.drive(sim.device, "calibrate")
    driver = vs.browser()
    driver.set_window_size(1100, 820)
    driver.get(sim.url)
    vs.drive(sim.device, "jog", 0, 70, "down", 60, "jog", 0, 30, "jog", 2, 100, "jog", 3, 120)
    time.sleep(1)
    raw = sys.argv[2] + ".raw.png"
    driver.save_screenshot(raw)
    Image.open(raw).convert("RGB").quantize(colors=256).save(sys.argv[2], optimize=True)
    os.remove(raw)
    print(sys.argv[2], os.path.getsize(sys.argv[2]), "bytes")
finally:
    if driver:
        driver.quit()
    sim.stop()
