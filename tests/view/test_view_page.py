"""The live view in headless Chromium against orvane-sim --view."""

import json
import os

import pytest

import view_support as vs

TIME_FACTOR = "20"


@pytest.fixture(autouse=True)
def limit():
    vs.time_limit(150)
    yield
    vs.signal.alarm(0)


@pytest.fixture(scope="module")
def port():
    return vs.free_port()


@pytest.fixture(scope="module")
def sim(port):
    arm = vs.Sim("--config", vs.CONFIG_5W, "--view", str(port), "--time-factor", TIME_FACTOR)
    arm.start(expect_view=True)
    vs.drive(arm.device, "calibrate")
    yield arm
    arm.stop()


@pytest.fixture(scope="module")
def page(sim):
    driver = vs.browser()
    driver.get(sim.url)
    yield driver
    driver.quit()


def text(driver, element_id):
    return driver.find_element("id", element_id).text


def connected(driver):
    return text(driver, "status") == "connected"


def test_page_loads_without_errors_and_asks_nothing_from_outside(sim, page, port):
    vs.wait_for(lambda: connected(page), 20, "the page to connect")
    vs.wait_for(lambda: text(page, "deg-4") not in ("", "-"), 10, "the joint table")
    assert text(page, "model") == "Orvane5W"
    errors = [e for e in page.get_log("browser") if e["level"] == "SEVERE"]
    assert errors == []
    requested = []
    for entry in page.get_log("performance"):
        message = json.loads(entry["message"])["message"]
        if message["method"] == "Network.requestWillBeSent":
            requested.append(message["params"]["request"]["url"])
    local = "http://127.0.0.1:%d/" % port
    # chrome:// and data: are the browser's own; anything on the network must be the view.
    network = [u for u in requested if u.split(":", 1)[0] in ("http", "https", "ws", "wss", "ftp")]
    assert [u for u in network if not u.startswith(local)] == []
    for path in ("view.js", "view.css", "three/three.min.js", "three/OrbitControls.js", "events"):
        assert local + path in requested, path


def test_the_arm_is_drawn_and_follows_a_joint_moved_through_the_library(sim, page):
    vs.wait_for(lambda: connected(page), 20, "the page to connect")
    before = vs.canvas_image(page, "arm3d")
    arm = vs.dark_pixels(before)
    assert len(arm) > 800, "the canvas shows no arm"
    box_before = vs.bounding_box(arm)

    vs.drive(sim.device, "jog", 0, 60)
    vs.wait_for(lambda: abs(float(text(page, "deg-0")) - 60.0) <= 1.0, 10,
                "the readout of motor 0 to show 60 degrees (shows %s)" % text(page, "deg-0"))
    assert text(page, "state-0") == "arrived"
    after = vs.canvas_image(page, "arm3d")
    box_after = vs.bounding_box(vs.dark_pixels(after))
    region = (min(box_before[0], box_after[0]), min(box_before[1], box_after[1]),
              max(box_before[2], box_after[2]), max(box_before[3], box_after[3]))
    assert vs.changed_pixels(before, after, region) > 300
    shot = os.environ.get("JORVANE_VIEW_SCREENSHOT")
    if shot:
        page.save_screenshot(shot)


def test_the_page_shows_its_update_rate_and_the_age_of_the_last_update(sim, page):
    vs.wait_for(lambda: connected(page), 20, "the page to connect")
    rate = vs.wait_for(lambda: int(text(page, "rate")) >= 20 and int(text(page, "rate")), 10,
                       "an update rate of 20/s (shows %s)" % text(page, "rate"))
    assert rate >= 20
    age = text(page, "age")
    assert age.endswith(" ms") and int(age.split()[0]) < 1000, age


def test_a_stopped_server_shows_as_lost_and_the_page_reconnects(sim, page):
    vs.wait_for(lambda: connected(page), 20, "the page to connect")
    sim.stop()
    vs.wait_for(lambda: text(page, "status") == "connection lost", 10, "the page to say so")
    assert page.find_element("id", "banner").is_displayed()
    sim.start(expect_view=True)  # the same port
    vs.wait_for(lambda: connected(page), 20, "the page to reconnect")
    assert not page.find_element("id", "banner").is_displayed()
    vs.wait_for(lambda: int(text(page, "rate")) >= 20, 10, "updates to flow again")
