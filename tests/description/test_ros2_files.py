"""jorvane urdf and jorvane ros2-config as a ROS 2 user runs them: the URDF
that check_urdf accepts, and MoveIt's files read back with XML and YAML
parsers, each name checked against the URDF."""

import math
import os
import subprocess
import xml.etree.ElementTree as ET
from pathlib import Path

import pytest
import yaml

TOOL = os.environ.get("JORVANE_TOOL", "jorvane")
CONFIG_DIR = Path(os.environ["JORVANE_CONFIG_DIR"])
SAMPLES = ["orvane5W.cfg", "orvane6W.cfg", "orvane6RG.cfg", "orvane6RT.cfg"]
RUN_LIMIT_S = 30

pytestmark = pytest.mark.timeout(120)


def run(*args):
    return subprocess.run([*map(str, args)], capture_output=True, text=True, timeout=RUN_LIMIT_S)


class Urdf:
    """The links and joints of a URDF, read with the standard library's parser."""

    def __init__(self, text):
        root = ET.fromstring(text)
        self.name = root.get("name")
        self.links = {l.get("name") for l in root.findall("link")}
        self.joints = {}
        for j in root.findall("joint"):
            limit = j.find("limit")
            self.joints[j.get("name")] = {
                "type": j.get("type"),
                "parent": j.find("parent").get("link"),
                "child": j.find("child").get("link"),
                "limit": None if limit is None else {k: float(v) for k, v in limit.attrib.items()},
            }

    def chain(self, base, tip):
        """The moving joints from base to tip, in order."""
        by_child = {j["child"]: (name, j) for name, j in self.joints.items()}
        names = []
        at = tip
        while at != base:
            name, joint = by_child[at]
            if joint["type"] != "fixed":
                names.insert(0, name)
            at = joint["parent"]
        return names


@pytest.mark.parametrize("sample", SAMPLES)
def test_check_urdf_accepts_the_description_of_every_sample(sample, tmp_path):
    result = run(TOOL, "urdf", CONFIG_DIR / sample)
    assert result.returncode == 0, result.stderr
    urdf = tmp_path / "arm.urdf"
    urdf.write_text(result.stdout)
    checked = run("check_urdf", urdf)
    assert checked.returncode == 0, checked.stdout + checked.stderr
    assert "Successfully Parsed XML" in checked.stdout
    assert "root Link: base" in checked.stdout


def test_a_name_gives_the_links_the_frame_names_of_that_node():
    result = run(TOOL, "urdf", CONFIG_DIR / "orvane5W.cfg", "--name", "/lab/arm1")
    assert result.returncode == 0, result.stderr
    urdf = Urdf(result.stdout)
    assert all(l.startswith("lab_arm1_") for l in urdf.links)
    assert "lab_arm1_base" in urdf.links and "lab_arm1_tool" in urdf.links
    # Joints keep the names of joint_states.
    assert {n for n, j in urdf.joints.items() if j["type"] == "revolute"} == {
        "joint1", "joint2", "joint3", "joint4", "gripper"}


@pytest.mark.parametrize("sample", SAMPLES)
def test_moveit_files_name_only_what_the_urdf_has(sample, tmp_path):
    result = run(TOOL, "ros2-config", CONFIG_DIR / sample, tmp_path / "moveit", "--name", "arm1")
    assert result.returncode == 0, result.stderr
    out = tmp_path / "moveit"
    assert sorted(p.name for p in out.iterdir()) == [
        "arm.srdf", "arm.urdf", "joint_limits.yaml", "kinematics.yaml", "moveit_controllers.yaml"]
    urdf = Urdf((out / "arm.urdf").read_text())
    revolute = {n: j for n, j in urdf.joints.items() if j["type"] == "revolute"}

    srdf = ET.fromstring((out / "arm.srdf").read_text())
    assert srdf.get("name") == urdf.name
    groups = {g.get("name"): g for g in srdf.findall("group")}
    chain = groups["arm"].find("chain")
    assert chain.get("base_link") == "arm1_base" and chain.get("tip_link") == "arm1_tool"
    arm_joints = urdf.chain("arm1_base", "arm1_tool")
    if sample == "orvane6RT.cfg":
        # The last motor turns the tool and works the gripper: it is the arm's.
        assert arm_joints[-1] == "gripper" and "gripper" not in groups
    else:
        assert "gripper" not in arm_joints
        assert [j.get("name") for j in groups["gripper"].findall("joint")] == ["gripper"]
        assert {l.get("name") for l in groups["gripper"].findall("link")} <= urdf.links
        effector = srdf.find("end_effector")
        assert effector.get("parent_link") == "arm1_tool" and effector.get("group") == "gripper"
    for state in srdf.findall("group_state"):
        for j in state.findall("joint"):
            limit = revolute[j.get("name")]["limit"]
            assert limit["lower"] <= float(j.get("value")) <= limit["upper"], state.get("name")
    assert {s.get("name") for s in srdf.findall("group_state")} >= {"start"}
    for pair in srdf.findall("disable_collisions"):
        assert {pair.get("link1"), pair.get("link2")} <= urdf.links

    limits = yaml.safe_load((out / "joint_limits.yaml").read_text())["joint_limits"]
    assert set(limits) == set(revolute)
    for name, l in limits.items():
        assert math.isclose(l["max_velocity"], revolute[name]["limit"]["velocity"], rel_tol=1e-15)
        assert l["has_velocity_limits"] and l["max_velocity"] > 0
        assert l["has_acceleration_limits"] and l["max_acceleration"] > 0

    solver = yaml.safe_load((out / "kinematics.yaml").read_text())["arm"]
    assert solver["kinematics_solver"] == "kdl_kinematics_plugin/KDLKinematicsPlugin"
    assert solver["position_only_ik"] == (len(arm_joints) < 6)

    controllers = yaml.safe_load((out / "moveit_controllers.yaml").read_text())
    manager = controllers["moveit_simple_controller_manager"]
    assert manager["controller_names"] == ["arm1"]
    assert manager["arm1"]["type"] == "FollowJointTrajectory"
    assert manager["arm1"]["action_ns"] == "follow_joint_trajectory"
    assert manager["arm1"]["joints"] == arm_joints


def test_files_in_the_way_stop_the_whole_run_unless_forced(tmp_path):
    config = CONFIG_DIR / "orvane6W.cfg"
    assert run(TOOL, "ros2-config", config, tmp_path, "--name", "arm1").returncode == 0
    (tmp_path / "arm.srdf").write_text("mine")
    (tmp_path / "arm.urdf").unlink()
    refused = run(TOOL, "ros2-config", config, tmp_path, "--name", "arm1")
    assert refused.returncode == 2
    assert "arm.srdf exists (--force replaces it)" in refused.stderr
    assert not (tmp_path / "arm.urdf").exists(), "nothing is written while a file is in the way"
    assert (tmp_path / "arm.srdf").read_text() == "mine"
    forced = run(TOOL, "ros2-config", config, tmp_path, "--name", "arm1", "--force")
    assert forced.returncode == 0, forced.stderr
    assert (tmp_path / "arm.srdf").read_text().startswith("<?xml")


@pytest.mark.parametrize("args, message", [
    (["urdf", "/nonexistent/arm.cfg"], "cannot read '/nonexistent/arm.cfg'"),
    (["urdf", CONFIG_DIR / "orvane5W.cfg", "--name", "arm-1"], "is not a ROS 2 namespace"),
    (["ros2-config", CONFIG_DIR / "orvane5W.cfg", "DIR", "--name", "1arm"], "is not a ROS 2 namespace"),
    (["urdf", CONFIG_DIR / "orvane5W.cfg", "--metres-per-unit", "0"], "metres-per-unit"),
])
def test_bad_arguments_exit_2_with_the_reason(args, message, tmp_path):
    result = subprocess.run([TOOL, *map(str, args)], capture_output=True, text=True,
                            timeout=RUN_LIMIT_S, cwd=tmp_path)
    assert result.returncode == 2
    assert message in result.stderr
    assert not (tmp_path / "DIR").exists()


def test_a_model_without_a_description_is_refused(tmp_path):
    text = (CONFIG_DIR / "orvane5W.cfg").read_text().replace('"Orvane5W"', '"Orvane9X"')
    config = tmp_path / "other.cfg"
    config.write_text(text)
    result = run(TOOL, "urdf", config)
    assert result.returncode == 2
    assert "no robot description for model name 'Orvane9X'" in result.stderr
    assert result.stdout == ""
