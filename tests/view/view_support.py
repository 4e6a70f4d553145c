"""Helpers of the view's Python tests: the virtual arm as a process, the
jorvane tool to drive it, headless Chromium and pixel counts."""

import io
import json
import os
import queue
import re
import shutil
import signal
import socket
import subprocess
import tempfile
import threading
import time

ORVANE_SIM = os.environ.get("ORVANE_SIM", "orvane-sim")
JORVANE_TOOL = os.environ.get("JORVANE_TOOL", "jorvane")
CONFIG_DIR = os.environ.get("JORVANE_CONFIG_DIR", "config")
CONFIG_5W = os.path.join(CONFIG_DIR, "orvane5W.cfg")


class TestTimeout(Exception):
    pass


def _on_alarm(signum, frame):
    raise TestTimeout("the test ran out of time")


def time_limit(seconds):
    """Ends the running test with TestTimeout after seconds."""
    signal.signal(signal.SIGALRM, _on_alarm)
    signal.alarm(seconds)


def free_port():
    with socket.socket() as s:
        s.bind(("127.0.0.1", 0))
        return s.getsockname()[1]


def wait_for(condition, limit, what, step=0.05):
    end = time.monotonic() + limit
    while time.monotonic() < end:
        value = condition()
        if value:
            return value
        time.sleep(step)
    raise AssertionError("waited %.0f s for %s" % (limit, what))


def motor_init(path):
    """encodersPerCycle, encoderOffset, rotation direction and angleOffset of every motor."""
    motors, current = [], None
    for line in open(path):
        line = line.strip()
        if re.match(r"\[MOT\[\d+\]\]", line):
            current = {}
            motors.append(current)
        m = re.match(r'(\w+)\s*=\s*"([^"]*)"', line)
        if current is not None and m and m.group(1) in (
                "encodersPerCycle", "encoderOffset", "rotationDirection", "angleOffset"):
            current.setdefault(m.group(1), m.group(2))
    return motors


def degrees_of(p, counts):
    """The configuration's angle in degrees of a motor's counts."""
    direction = 1 if p["rotationDirection"] == "DIR_POSITIVE" else -1
    return float(p["angleOffset"]) - (counts - int(p["encoderOffset"])) * 360.0 / (
        int(p["encodersPerCycle"]) * direction)


def tool(*args, limit=60):
    return subprocess.run([JORVANE_TOOL] + [str(a) for a in args], capture_output=True, text=True,
                          timeout=limit)


class Sim:
    """orvane-sim with its control channel on a pipe."""

    def __init__(self, *args):
        self.args = list(args)
        self.proc = None
        self.device = None
        self.url = None

    def start(self, expect_view=False):
        self.proc = subprocess.Popen([ORVANE_SIM] + self.args, stdin=subprocess.PIPE,
                                     stdout=subprocess.PIPE, stderr=subprocess.PIPE, text=True)
        self.lines = queue.Queue()
        threading.Thread(target=self._read, daemon=True).start()
        self.device = self.line(10)
        if expect_view:
            view = self.line(10)
            assert view.startswith("view: http://127.0.0.1:"), view
            self.url = view.split(" ", 1)[1]
        return self

    def _read(self):
        for line in self.proc.stdout:
            self.lines.put(line.rstrip("\n"))
        self.lines.put(None)

    def line(self, limit):
        try:
            line = self.lines.get(timeout=limit)
        except queue.Empty:
            raise AssertionError("orvane-sim said nothing for %d s" % limit)
        if line is None:
            raise AssertionError("orvane-sim ended: " + self.proc.stderr.read())
        return line

    def command(self, text, limit=10):
        """The reply lines of a control command, up to its "ok"."""
        self.proc.stdin.write(text + "\n")
        self.proc.stdin.flush()
        reply = []
        while True:
            line = self.line(limit)
            if line == "ok" or line.startswith("error"):
                assert line == "ok", line
                return reply
            reply.append(line)

    def stop(self):
        if self.proc and self.proc.poll() is None:
            try:
                self.proc.stdin.write("quit\n")
                self.proc.stdin.flush()
                self.proc.wait(timeout=15)
            except (BrokenPipeError, subprocess.TimeoutExpired):
                self.proc.kill()
                self.proc.wait(timeout=5)
        return self.proc.returncode if self.proc else None


def drive(device, *steps, config=None):
    """Drives the arm with the jorvane tool, a step at a time: "calibrate",
    "jog", MOTOR, DEGREES, or "down", MM (a Cartesian move of the tool point)."""
    line = ["--device", device, "--config", config or CONFIG_5W]
    steps = [str(s) for s in steps]
    while steps:
        step = steps.pop(0)
        if step == "calibrate":
            done = tool("calibrate", "--yes", *line, limit=120)
        elif step == "jog":
            done = tool("jog", steps.pop(0), steps.pop(0), *line)
        elif step == "down":
            by = float(steps.pop(0))
            done = tool("pose", "--json", *line)
            assert done.returncode == 0, done.stderr
            pose = json.loads(done.stdout)
            done = tool("move", pose["x"], pose["y"], pose["z"] - by, *line)
        else:
            raise ValueError("unknown step " + step)
        assert done.returncode == 0, "jorvane %s: %s" % (step, done.stderr)


def browser():
    """Headless Chromium through chromedriver, logging the console and the network."""
    from selenium import webdriver
    from selenium.webdriver.chrome.service import Service

    options = webdriver.ChromeOptions()
    options.binary_location = shutil.which("chromium")
    for flag in ["--headless", "--disable-gpu", "--disable-quic", "--no-first-run",
                 "--disable-background-networking", "--disable-component-update",
                 "--disable-sync", "--window-size=1280,800",
                 "--user-data-dir=" + tempfile.mkdtemp(prefix="jorvane-chromium-")]:
        options.add_argument(flag)
    if os.geteuid() == 0:
        options.add_argument("--no-sandbox")  # Chromium's sandbox refuses root
    options.set_capability("goog:loggingPrefs", {"browser": "ALL", "performance": "ALL"})
    driver = webdriver.Chrome(service=Service(shutil.which("chromedriver")), options=options)
    driver.set_page_load_timeout(30)
    driver.set_script_timeout(10)
    return driver


def canvas_image(driver, element_id):
    """The screenshot's part that shows the element, in device pixels."""
    from PIL import Image

    shot = Image.open(io.BytesIO(driver.get_screenshot_as_png())).convert("RGB")
    rect = driver.find_element("id", element_id).rect
    ratio = driver.execute_script("return window.devicePixelRatio || 1")
    box = tuple(int(round(v * ratio)) for v in (rect["x"], rect["y"], rect["x"] + rect["width"],
                                                 rect["y"] + rect["height"]))
    return shot.crop(box)


def dark_pixels(image, luma=140):
    """Pixels darker than the background, the grid and the trail: the arm's."""
    grey = image.convert("L")
    return [(i % grey.width, i // grey.width) for i, v in enumerate(grey.getdata()) if v < luma]


def bounding_box(pixels):
    xs = [p[0] for p in pixels]
    ys = [p[1] for p in pixels]
    return min(xs), min(ys), max(xs) + 1, max(ys) + 1


def changed_pixels(a, b, box, threshold=40):
    from PIL import ImageChops

    diff = ImageChops.difference(a.crop(box), b.crop(box)).convert("L")
    return sum(1 for v in diff.getdata() if v > threshold)


def near_colour(image, box, colour, distance=70):
    """How many pixels in the box lie near the colour (antialiased lines)."""
    region = image.convert("RGB").crop(box)
    r0, g0, b0 = colour
    return sum(1 for r, g, b in region.getdata()
               if abs(r - r0) + abs(g - g0) + abs(b - b0) < distance)
