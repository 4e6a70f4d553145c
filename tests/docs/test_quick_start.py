"""The README's quick start pasted line by line into an interactive bash (in
tmux), from the build tree: every line ends with status 0, the virtual arm
serves as a background job, and kill %1 ends it with its link gone."""

import os
import re
import shutil
import sys
import time
from pathlib import Path

import pytest

ROOT = Path(__file__).resolve().parents[2]
BUILD = Path(os.environ.get("JORVANE_BUILD_DIR", ROOT / "build"))

sys.path.insert(0, str(ROOT / "tests" / "tool"))
from test_terminal import Tmux  # noqa: E402

pytestmark = pytest.mark.skipif(shutil.which("tmux") is None, reason="tmux is not installed")


def quick_start_lines():
    text = (ROOT / "README.md").read_text()
    block = re.search(r"<!-- quick-start -->\n```sh\n(.*?)```", text, re.S)
    assert block, "the README has no quick start"
    return [l for l in block.group(1).splitlines() if l.strip()]


def test_the_quick_start_works_when_pasted(tmp_path):
    link = tmp_path / "arm"
    shell = Tmux(tmp_path)
    try:
        shell.type(f"cd {ROOT}")
        for n, line in enumerate(quick_start_lines()):
            if line.startswith("scripts/install-deps.sh"):
                continue  # the build this test runs in
            line = line.replace("/tmp/arm", str(link)).replace("$PWD/build", str(BUILD))
            mark = f"line-{n}-rc="
            if line.endswith("&"):
                shell.type(line)
                deadline = time.monotonic() + 20
                while not link.exists():
                    assert time.monotonic() < deadline, "the virtual arm made no link"
                    time.sleep(0.05)
                continue
            shell.type(f"{line}; echo {mark}$?")
            lines = shell.wait_for(lambda ls: any(l.startswith(mark) for l in ls), timeout=120)
            status = next(l for l in lines if l.startswith(mark))[len(mark):]
            assert status == "0", line + "\n" + "\n".join(lines)
        deadline = time.monotonic() + 10
        while link.exists():
            assert time.monotonic() < deadline, "kill %1 left the link"
            time.sleep(0.05)
        assert "Stopped" not in "\n".join(shell.screen())
    finally:
        shell.close()
