"""jorvane check: every configuration mistake with its line, and the sample
files clean."""

import json
import os
import re
import shutil
import subprocess

import pytest

from conftest import CONFIG_DIR, RUN_LIMIT_S, SAMPLE_5W, TOOL, run_tool

SAMPLE = SAMPLE_5W.read_text()


def line_of(text, needle, occurrence=1):
    """1-based line of the occurrence-th line that contains needle."""
    found = [i + 1 for i, line in enumerate(text.splitlines()) if needle in line]
    return found[occurrence - 1]


def delete_block(text, header, occurrence):
    """Removes the occurrence-th subsection block that starts with header."""
    lines = text.splitlines(keepends=True)
    starts = [i for i, line in enumerate(lines) if line.strip() == header]
    start = starts[occurrence - 1]
    end = start + 1
    while end < len(lines) and not lines[end].startswith("["):
        end += 1
    return "".join(lines[:start] + lines[end:])


def replace(old, new, occurrence=1):
    def mutate(text):
        at = -1
        for _ in range(occurrence):
            at = text.index(old, at + 1)
        return text[:at] + new + text[at + len(old):]
    return mutate


# name, mutation, (where: needle and occurrence in the changed file), words of the message, severity
CASES = [
    ("trailing characters", replace('encodersPerCycle = "30000";', 'encodersPerCycle = "3000O";'),
     ('"3000O"', 1), ['"3000O" has characters after the number', "takes encodersPerCycle as 3000"], "error"),
    ("key only past its section", replace('kARW = "10";\n', ""),
     ("[STATIC]", 1), ['"kARW" is missing from [MOT[0]] [STATIC]', "in [MOT[1]] [STATIC]"], "error"),
    ("key only as a prefix", replace('maxppwm = "70";\n', ""),
     ("maxppwm_nmp", 1), ['"maxppwm" is missing from [MOT[0]] [STATIC]', '"maxppwm_nmp" here only begins with it'],
     "error"),
    ("unknown rotation direction", replace('rotationDirection = "DIR_POSITIVE";', 'rotationDirection = "DIR_POSITIV";'),
     ("DIR_POSITIV", 1), ['unknown word "DIR_POSITIV" for rotationDirection'], "error"),
    ("unknown calibration direction", replace('dir = "DIR_NEGATIVE";', 'dir = "DIR_NEG";'),
     ('"DIR_NEG"', 1), ['unknown word "DIR_NEG" for dir'], "error"),
    ("unknown motor command flag", replace('mcf = "MCF_ON";', 'mcf = "MCF_ONN";', 2),
     ("MCF_ONN", 1), ['unknown word "MCF_ONN" for mcf', "the library refuses it"], "error"),
    ("yes/no word for enable", replace('enable = "TRUE";', 'enable = "true";', 3),
     ('"true"', 1), ['unknown word "true" for enable', "as FALSE"], "error"),
    ("yes/no word for isPresent", replace('isPresent = "YES";', 'isPresent = "Yes";'),
     ("isPresent", 1), ['unknown word "Yes" for isPresent'], "error"),
    ("unknown model name", replace('modelName = "Orvane5W";', 'modelName = "Orvane5w";'),
     ("modelName", 1), ['unknown word "Orvane5w" for modelName', "move and pose cannot work"], "error"),
    ("encoder range beyond 16 bits", replace('encodersPerCycle = "30000";', 'encodersPerCycle = "90000";'),
     ("angleRange", 1), ["motor 0's encoder range -58750 to 30000 goes beyond 16 bits"], "error"),
    ("calibration orders repeat", replace('order = "3";', 'order = "4";'),
     ('order = "4"', 2), ["order 4 repeats motor 0's", "motor 1 is never calibrated", "no motor has order 3"],
     "error"),
    ("calibration orders leave a gap", replace('order = "0";', 'order = "7";'),
     ('order = "7"', 1), ["order 7 lies outside the calibration's steps 0 to 4", "motor 4 is never calibrated",
                          "no motor has order 0"], "error"),
    ("gripper open position outside the last motor's range", replace('openEncoders = "10000";', 'openEncoders = "13000";'),
     ("openEncoders", 1), ["openEncoders 13000 lies outside the gripper motor's (motor 4) encoder range 0 to 12000"],
     "error"),
    ("gripper close position outside the last motor's range", replace('closeEncoders = "1000";', 'closeEncoders = "-5";'),
     ("closeEncoders", 1), ["closeEncoders -5 lies outside"], "error"),
    ("Java resting position outside a range", replace('angleRange = "170";', 'angleRange = "120";'),
     ('angleRange = "120"', 1), ["resting position", "turns motor 1 to 127 degrees, outside its range -20 to 100"],
     "warning"),
    ("subsection only past its section", lambda text: delete_block(text, "[CALIBRATION]", 2),
     ("[MOT[1]]", 1), ["[MOT[1]] has no subsection [CALIBRATION]", "in [MOT[2]] [CALIBRATION]"], "error"),
    ("value beyond its field", replace('maxppwm = "70";', 'maxppwm = "300";'),
     ('"300"', 1), ["300 does not fit in 8 bits", "the arm gets 44"], "error"),
    ("value without quotes", replace('kP = "10";', "kP = 10;"),
     ("kP = 10;", 1), ["cannot take a value from this line"], "error"),
    ("unknown key", replace('kARW = "10";\n', 'kARW = "10";\nkARV = "10";\n'),
     ("kARV", 1), ['unknown key "kARV" in [MOT[0]] [STATIC]: the reader never reads it'], "warning"),
    ("key given twice", replace('kARW = "10";\n', 'kARW = "10";\nkARW = "11";\n'),
     ('kARW = "11"', 1), ['"kARW" appears twice in [MOT[0]] [STATIC]'], "warning"),
    ("shorter key after the longer one",
     lambda text: replace('kP_speed = "5";\n', 'kP_speed = "5";\nkP = "10";\n')(replace('kP = "10";\n', "")(text)),
     ('kP = "10"', 1), ['"kP" comes after "kP_speed"', 'readers that match keys as prefixes take that line'],
     "warning"),
    ("start position outside the range", replace('encoderPositionAfter = "15833";', 'encoderPositionAfter = "100";'),
     ('encoderPositionAfter = "100"', 1), ["encoderPositionAfter 100 lies outside motor 0's encoder range 417 to 30000"], "error"),
]


@pytest.mark.parametrize("name,mutate,where,words,severity", CASES, ids=[c[0] for c in CASES])
def test_a_mistake_is_reported_on_its_line(tmp_path, name, mutate, where, words, severity):
    text = mutate(SAMPLE)
    assert text != SAMPLE
    path = tmp_path / "orvane5W.cfg"
    path.write_text(text)
    line = line_of(text, *where)

    result = run_tool("check", path)

    wanted = f"{path}:{line}: {severity}: "
    matches = [l for l in result.stdout.splitlines() if l.startswith(wanted) and all(w in l for w in words)]
    assert matches, f"wanted {wanted}... with {words}, got:\n{result.stdout}"
    assert result.returncode == (2 if severity == "error" else 0), result.stdout
    if severity == "warning":
        assert run_tool("check", "--strict", path).returncode == 2


def test_line_numbers_name_the_key_from_another_motor(tmp_path):
    # The value then belongs to another motor: the message says where it comes from.
    text = replace('kARW = "10";\n', "")(SAMPLE)
    path = tmp_path / "a.cfg"
    path.write_text(text)
    result = run_tool("check", path)
    assert f'the reader takes "kARW" from line {line_of(text, "kARW", 1)}, in [MOT[1]] [STATIC]' in result.stdout


def test_every_problem_is_reported_at_once(tmp_path):
    text = SAMPLE
    for mutate in (CASES[0][1], CASES[3][1], CASES[12][1]):
        text = mutate(text)
    path = tmp_path / "several.cfg"
    path.write_text(text)
    result = run_tool("check", path)
    assert result.returncode == 2
    for where in (('"3000O"', 1), ("DIR_POSITIV", 1), ("openEncoders", 1)):
        assert f"{path}:{line_of(text, *where)}: error:" in result.stdout


@pytest.mark.parametrize("sample", sorted(CONFIG_DIR.glob("*.cfg")), ids=lambda p: p.name)
def test_every_sample_configuration_is_clean(sample):
    result = run_tool("check", "--strict", sample)
    assert result.returncode == 0, result.stdout
    assert "0 error(s), 0 warning(s)" in result.stdout


def test_json_holds_what_the_text_says(tmp_path):
    text = CASES[8][1](CASES[14][1](SAMPLE))
    path = tmp_path / "two.cfg"
    path.write_text(text)
    plain = run_tool("check", path)
    report = json.loads(run_tool("check", "--json", path).stdout)
    lines = [l for l in plain.stdout.splitlines() if re.match(re.escape(str(path)) + r":\d+: ", l)]
    assert [f"{path}:{p['line']}: {p['severity']}: {p['message']}" for p in report["problems"]] == lines
    assert (report["errors"], report["warnings"]) == (1, 1)
    assert report["passed"] is False


def test_a_file_that_cannot_be_read_is_bad_usage(tmp_path):
    result = run_tool("check", tmp_path / "missing.cfg")
    assert result.returncode == 2
    assert "cannot read" in result.stderr


@pytest.mark.parametrize("target", ["/dev/zero", "folder"])
def test_what_is_not_a_file_is_refused_before_reading(tmp_path, target):
    path = tmp_path if target == "folder" else target
    result = run_tool("check", path, timeout=20)
    assert result.returncode == 2
    lines = result.stderr.splitlines()
    assert len(lines) == 1 and f"cannot read '{path}'" in lines[0], result.stderr
    assert result.stdout == ""


def installed_tool(tmp_path):
    """The tool laid out as installed: <prefix>/bin/jorvane beside
    <prefix>/share/jorvane/config with the samples."""
    prefix = tmp_path / "prefix"
    (prefix / "bin").mkdir(parents=True)
    samples = prefix / "share" / "jorvane" / "config"
    shutil.copytree(CONFIG_DIR, samples)
    tool = prefix / "bin" / "jorvane"
    try:
        os.link(shutil.which(TOOL) or TOOL, tool)
    except OSError:
        shutil.copy2(shutil.which(TOOL) or TOOL, tool)
    return tool, samples


def test_a_bare_name_is_found_among_the_installed_samples(tmp_path):
    tool, samples = installed_tool(tmp_path)
    elsewhere = tmp_path / "work"
    elsewhere.mkdir()
    found = subprocess.run([tool, "check", "--strict", "orvane6W.cfg"], cwd=elsewhere,
                           capture_output=True, text=True, timeout=RUN_LIMIT_S)
    assert found.returncode == 0, found.stdout + found.stderr
    assert f"{samples / 'orvane6W.cfg'}: 0 error(s), 0 warning(s)" in found.stdout

    # One in the current folder comes first.
    local_text = (CONFIG_DIR / "orvane6W.cfg").read_text()
    (elsewhere / "orvane6W.cfg").write_text(local_text.replace('"Orvane6W"', '"Orvane6w"'))
    local = subprocess.run([tool, "check", "orvane6W.cfg"], cwd=elsewhere,
                           capture_output=True, text=True, timeout=RUN_LIMIT_S)
    assert local.returncode == 2
    assert local.stdout.startswith("orvane6W.cfg:")

    missing = subprocess.run([tool, "check", "orvane7X.cfg"], cwd=elsewhere,
                             capture_output=True, text=True, timeout=RUN_LIMIT_S)
    assert missing.returncode == 2
    assert str(elsewhere) in missing.stderr and str(samples) in missing.stderr, missing.stderr
