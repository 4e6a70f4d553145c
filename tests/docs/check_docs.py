#!/usr/bin/python3
"""Checks that README.md and docs/*.md agree with the code.

    check_docs.py SOURCE_DIR BUILD_DIR [--only links,marks,run,messages] [options]

links     every relative link (inline, reference, href/src) points at a file
          or directory that exists, every #fragment at a heading or an
          explicit anchor of the target page (GitHub's anchor rules), a
          section named in prose (see "Heading", as in "Heading") is a
          heading of some page, and a source file named in a code span
          (`src/...`, `tools/...`, ...) exists.
marks     every fence says what it holds, and every block of commands or
          code (sh, shell, bash, console, cpp, java, python) carries on the
          line before its fence either
              <!-- run: LANG [option=value ...] -->
          or, for a block that cannot run here (a real arm, root, a network),
              <!-- skip: the reason -->
          (<!-- quick-start --> marks the block that test_quick_start.py runs)
run       every block marked "run:" (LANG: java, cpp, shell, python) is
          compiled and run, by default against a virtual arm, each step with
          a time limit; skipped blocks are listed with their reasons. A block
          marked
              <!-- output -->
          holds lines that the last run block of the same page must print,
          in that order ("…" in a line stands for any text).
messages  every message in the "Message" column of a table in
          docs/troubleshooting.md (in backticks or double quotes, "<name>"
          or "…" standing for a variable part) occurs in a string literal
          of the sources, and every exception class of the library is named
          in that page.

Exit status 0 when every check passed, 1 otherwise, 2 for a usage error.
"""

import argparse
import os
import re
import shlex
import shutil
import signal
import subprocess
import sys
import tempfile
import time
import urllib.parse
from pathlib import Path

RUN_MARKER = re.compile(r"^ {0,3}<!--\s*run:\s*(.*?)\s*-->\s*$")
SKIP_MARKER = re.compile(r"^ {0,3}<!--\s*skip:\s*(.*?)\s*-->\s*$")
# The README's quick start has a test of its own, which finds it by this mark.
QUICK_START_MARKER = re.compile(r"^ {0,3}<!--\s*quick-start\s*-->\s*$")
QUICK_START_RUN = "run by tests/docs/test_quick_start.py, pasted into an interactive shell"
OUTPUT_MARKER = re.compile(r"^ {0,3}<!--\s*output\s*-->\s*$")
FENCE = re.compile(r"^( {0,3})(`{3,}|~{3,})\s*([^`\s]*)")
ATX_HEADING = re.compile(r"^ {0,3}(#{1,6})\s+(.*?)(?:\s+#+)?\s*$")
SETEXT_UNDERLINE = re.compile(r"^ {0,3}(=+|-+)\s*$")
INLINE_LINK = re.compile(r"!?\[(?:[^\[\]]|\[[^\]]*\])*\]\(\s*<?([^)\s>]*)>?(?:\s+\"[^\"]*\")?\s*\)")
REFERENCE_DEFINITION = re.compile(r"^ {0,3}\[[^\]]+\]:\s*<?(\S+?)>?(?:\s|$)")
HTML_LINK = re.compile(r"\b(?:href|src)\s*=\s*\"([^\"]*)\"")
HTML_ANCHOR = re.compile(r"<a\s+[^>]*\b(?:name|id)\s*=\s*\"([^\"]+)\"")
CODE_SPAN = re.compile(r"(`+)(.+?)\1")
URL_SCHEME = re.compile(r"^[A-Za-z][A-Za-z0-9+.-]*:")

LANGUAGES = ("java", "cpp", "shell", "python")
# The fences' languages that hold commands or code a reader would run, and
# the run language each takes.
RUNNABLE_FENCES = {"sh": "shell", "shell": "shell", "bash": "shell", "console": "shell",
                   "cpp": "cpp", "c++": "cpp", "java": "java", "python": "python",
                   "py": "python"}
RUN_OPTIONS = ("timeout", "config", "sim", "time-factor", "module", "exit", "save", "stop-after",
               "needs")
DEFAULT_TIMEOUT_S = 120
# A block with stop-after gets SIGTERM then, and this long to end.
STOP_GRACE_S = 10
COMPILE_TIMEOUT_S = 180
SIM_START_TIMEOUT_S = 10
DEFAULT_TIME_FACTOR = "50"
# The port every runnable example opens: the virtual arm is linked there.
EXAMPLE_PORT = 3

SOURCE_FOLDERS = ("src", "include", "sim", "tools", "python", "java")
SOURCE_SUFFIXES = {".cpp", ".cc", ".h", ".hpp", ".java", ".py"}
EXCEPTION_HEADERS = ("include/jorvane/common/Exception.h",
                     "include/jorvane/kinematics/NoSolutionException.h")
PLACEHOLDER = re.compile(r"<[^<>`]+>|…")


class Failures:
    def __init__(self):
        self.items = []

    def add(self, where, text):
        self.items.append(f"{where}: {text}")
        print(f"FAIL {where}: {text}", flush=True)


# --- Markdown ---------------------------------------------------------------

class Block:
    def __init__(self, line, info, marker, output_marker):
        self.line = line            # 1-based line of the opening fence
        self.info = info
        self.marker = marker        # text after "run:", or None
        self.skip = None            # text after "skip:", or None
        self.output_marker = output_marker
        self.body = []


class Page:
    """Prose lines (outside fences) and fenced blocks of one Markdown file."""

    def __init__(self, path, root):
        self.path = path
        self.name = str(path.relative_to(root))
        self.prose = []             # (line number, text)
        self.blocks = []
        self.errors = []
        lines = path.read_text(encoding="utf-8").split("\n")
        fence = None
        pending_run = None          # (line number, marker text)
        pending_skip = None         # (line number, reason)
        pending_output = None
        for number, text in enumerate(lines, start=1):
            if fence is not None:
                stripped = text.strip()
                if stripped.startswith(fence[0]) and set(stripped) == {fence[0][0]} \
                        and len(stripped) >= len(fence[0]):
                    fence = None
                else:
                    self.blocks[-1].body.append(text)
                continue
            opened = FENCE.match(text)
            if opened:
                fence = (opened.group(2),)
                block = Block(number, opened.group(3), None, False)
                if pending_run and pending_run[0] == number - 1:
                    block.marker = pending_run[1]
                if pending_skip and pending_skip[0] == number - 1:
                    block.skip = pending_skip[1]
                if pending_output == number - 1:
                    block.output_marker = True
                pending_run = pending_skip = pending_output = None
                self.blocks.append(block)
                continue
            for pending, kind in ((pending_run, "run"), (pending_skip, "skip")):
                if pending:
                    self.errors.append((pending[0], f"{kind} marker not followed by a fence"))
            pending_run = pending_skip = None
            if pending_output:
                self.errors.append((pending_output, "output marker not followed by a fence"))
                pending_output = None
            run = RUN_MARKER.match(text)
            skip = SKIP_MARKER.match(text)
            if QUICK_START_MARKER.match(text):
                skip = (number, QUICK_START_RUN)
            if run:
                pending_run = (number, run.group(1))
            elif skip:
                pending_skip = (number, skip[1] if isinstance(skip, tuple) else skip.group(1))
            elif OUTPUT_MARKER.match(text):
                pending_output = number
            self.prose.append((number, text))
        if fence is not None:
            self.errors.append((self.blocks[-1].line, "fence never closed"))
        for pending, kind in ((pending_run, "run"), (pending_skip, "skip")):
            if pending:
                self.errors.append((pending[0], f"{kind} marker not followed by a fence"))

    def headings(self):
        """Heading texts in order: ATX and setext headings."""
        found = []
        previous = None
        for number, text in self.prose:
            heading = ATX_HEADING.match(text)
            if heading:
                found.append(heading.group(2))
            elif previous is not None and SETEXT_UNDERLINE.match(text):
                prev_number, prev_text = previous
                if prev_number == number - 1 and prev_text.strip() \
                        and not prev_text.lstrip().startswith(("|", "-", "*", ">")):
                    found.append(prev_text.strip())
            previous = (number, text)
        return found

    def anchors(self):
        slugs = set()
        counts = {}
        for text in self.headings():
            base = github_slug(text)
            n = counts.get(base, 0)
            slugs.add(base if n == 0 else f"{base}-{n}")
            counts[base] = n + 1
        for _, text in self.prose:
            slugs.update(HTML_ANCHOR.findall(text))
        return slugs


def github_slug(heading):
    """The anchor GitHub gives a heading: its text lower-cased, without
    punctuation other than '-' and '_', each space a '-'."""
    spans = []

    def keep(match):
        spans.append(match.group(2))
        return f"\x00{len(spans) - 1}\x00"

    text = CODE_SPAN.sub(keep, heading)
    text = re.sub(r"!?\[([^\]]*)\]\([^)]*\)", r"\1", text)
    text = re.sub(r"<[^>]*>", "", text)
    text = text.replace("*", "")
    text = re.sub(r"\x00(\d+)\x00", lambda m: spans[int(m.group(1))], text)
    text = text.strip().lower()
    text = re.sub(r"[^\w\- ]", "", text)
    return text.replace(" ", "-")


def without_code_spans(text):
    return CODE_SPAN.sub(lambda m: " " * len(m.group(0)), text)


# --- Check 1: links ---------------------------------------------------------

# A reference to a section by its heading in prose: see "Watching the arm".
QUOTED_SECTION = re.compile(r"\b(?:see|as in) \"([A-Z][^\"]*)\"")
# A file of the repository named in a code span, from the repository's top
# (folders whose names never start a path relative to something else).
SOURCE_PATH = re.compile(r"^(?:src|include|tools|sim|tests|bench|scripts|examples|cmake|packaging)/"
                         r"[\w./-]+$")


def check_links(pages, root, failures, source_files=True):
    """source_files: also the repository's files named in code spans (not in
    an installed copy of the pages, which has no sources beside it)."""
    by_path = {page.path.resolve(): page for page in pages}
    headings = {h.strip().lower() for page in pages for h in page.headings()}
    checked = 0
    for page in pages:
        for i, (number, raw) in enumerate(page.prose):
            text = without_code_spans(raw)
            # A quoted name may run on to the next line.
            following = page.prose[i + 1] if i + 1 < len(page.prose) else (0, "")
            joined = text + " " + without_code_spans(following[1]).strip() \
                if following[0] == number + 1 else text
            for span in CODE_SPAN.finditer(raw):
                named = span.group(2).strip()
                if source_files and SOURCE_PATH.match(named):
                    checked += 1
                    if not (root / named).exists():
                        failures.add(f"{page.name}:{number}", f"file '{named}': no such file")
            for match in QUOTED_SECTION.finditer(joined):
                if match.start() >= len(text):
                    continue
                checked += 1
                section = " ".join(match.group(1).split())
                if section.lower() not in headings:
                    failures.add(f"{page.name}:{number}",
                                 f"section \"{section}\": no page has a heading of that name")
            targets = INLINE_LINK.findall(text) + HTML_LINK.findall(text)
            definition = REFERENCE_DEFINITION.match(text)
            if definition:
                targets.append(definition.group(1))
            for target in targets:
                if not target or URL_SCHEME.match(target) or target.startswith("//"):
                    continue
                checked += 1
                problem = link_problem(page, target, root, by_path)
                if problem:
                    failures.add(f"{page.name}:{number}", f"link '{target}': {problem}")
    print(f"links: {checked} relative links and section names in {len(pages)} pages checked",
          flush=True)


def link_problem(page, target, root, by_path):
    path_part, _, fragment = target.partition("#")
    path_part = urllib.parse.unquote(path_part.split("?")[0])
    if path_part:
        destination = (page.path.parent / path_part).resolve()
        if not destination.exists():
            return "no such file"
        try:
            destination.relative_to(root.resolve())
        except ValueError:
            return "points outside the repository"
    else:
        destination = page.path.resolve()
    if not fragment:
        return None
    fragment = urllib.parse.unquote(fragment)
    if destination.suffix != ".md":
        return "a fragment on a file that is not Markdown"
    target_page = by_path.get(destination)
    if target_page is None:
        target_page = Page(destination, root)
    if fragment not in target_page.anchors():
        return f"no heading with anchor '#{fragment}' in {target_page.name}"
    return None


# --- Check 2: marks ---------------------------------------------------------

def check_marks(pages, failures):
    """Every fence names what it holds, and every block a reader would run is
    marked to run or to be skipped."""
    runnable = skipped = 0
    for page in pages:
        for block in page.blocks:
            where = f"{page.name}:{block.line}"
            fence_language = RUNNABLE_FENCES.get(block.info.lower())
            if not block.info:
                failures.add(where, "a fence without a language (text, sh, cpp, ...)")
            elif block.marker is not None:
                runnable += 1  # the run check reads the marker
            elif block.skip is not None:
                skipped += 1
                if fence_language is None:
                    failures.add(where, f"skip marker on a '{block.info}' block, which never runs")
                elif len(block.skip.split()) < 2:
                    failures.add(where, "skip marker without a reason: say why it cannot run here")
            elif fence_language is not None:
                failures.add(where, f"a '{block.info}' block with neither a run nor a skip marker")
    print(f"marks: {runnable} blocks to run, {skipped} skipped with a reason", flush=True)


# --- Check 3: runnable blocks -----------------------------------------------

class Tools:
    """Where the compilers, the virtual arm and the built libraries are."""

    def __init__(self, args):
        self.source = args.source_dir.resolve()
        self.build = args.build_dir.resolve()
        cache = read_cmake_cache(self.build / "CMakeCache.txt")
        self.java = args.java or cache.get("Java_JAVA_EXECUTABLE") or shutil.which("java")
        self.javac = args.javac or cache.get("Java_JAVAC_EXECUTABLE") or shutil.which("javac")
        self.cxx = args.cxx or cache.get("CMAKE_CXX_COMPILER") or shutil.which("c++")
        self.sanitize = cache.get("JORVANE_SANITIZE", "OFF").upper() in ("ON", "TRUE", "1")
        self.sim = Path(args.sim) if args.sim else self.build / "sim" / "orvane-sim"
        self.jar = Path(args.jar) if args.jar else self.build / "java" / "jorvane.jar"
        self.jni_dir = Path(args.jni_dir) if args.jni_dir else self.build / "src" / "jni"
        self.core = Path(args.core_lib) if args.core_lib else find_first(self.build,
                                                                       "libjorvane-core.a")
        self.python_dir = self.build / "python"

    def path_env(self):
        extra = [self.build / "tools", self.build / "sim", self.build]
        return os.pathsep.join(str(p) for p in extra if p.is_dir()) + os.pathsep + \
            os.environ.get("PATH", "")


def read_cmake_cache(path):
    values = {}
    if path.is_file():
        for line in path.read_text(encoding="utf-8", errors="replace").splitlines():
            match = re.match(r"^([A-Za-z_][\w.+-]*):[A-Z]+=(.*)$", line)
            if match:
                values[match.group(1)] = match.group(2)
    return values


def find_first(root, name):
    for found in sorted(root.rglob(name)) if root.is_dir() else []:
        return found
    return None



def parse_marker(text):
    words = shlex.split(text)
    if not words:
        raise ValueError("run marker without a language")
    language, options = words[0], {}
    if language not in LANGUAGES:
        raise ValueError(f"unknown language '{language}' (one of {', '.join(LANGUAGES)})")
    for word in words[1:]:
        key, equals, value = word.partition("=")
        if not equals or key not in RUN_OPTIONS:
            raise ValueError(f"unknown run option '{word}' (options: {', '.join(RUN_OPTIONS)})")
        options[key] = value
    for key in ("timeout", "stop-after"):
        if key in options and not re.fullmatch(r"\d+(\.\d+)?", options[key]):
            raise ValueError(f"run option {key} takes seconds, not '{options[key]}'")
    if "save" in options and not re.fullmatch(r"[\w.-]+", options["save"]):
        raise ValueError(f"run option save takes a plain file name, not '{options['save']}'")
    if "stop-after" in options and ("timeout" in options or "exit" in options):
        raise ValueError("stop-after ends the block itself: no timeout or exit beside it")
    return language, options


class VirtualArm:
    """orvane-sim linked at work/arm, stopped by SIGTERM when done."""

    def __init__(self, tools, work, config, time_factor, extra_flags):
        self.link = work / "arm"
        self.log = open(work / "sim.log", "wb")
        command = [str(tools.sim), "--config", str(work / "config" / config), "--link",
                   str(self.link), "--time-factor", time_factor, "--no-control"] + extra_flags
        self.process = subprocess.Popen(command, stdin=subprocess.DEVNULL, stdout=self.log,
                                        stderr=subprocess.STDOUT, cwd=work)
        deadline = time.monotonic() + SIM_START_TIMEOUT_S
        while not self.link.exists():
            if self.process.poll() is not None or time.monotonic() > deadline:
                self.stop()
                raise RuntimeError("the virtual arm did not start: " +
                                   (work / "sim.log").read_text(errors="replace").strip())
            time.sleep(0.05)

    def stop(self):
        if self.process.poll() is None:
            self.process.send_signal(signal.SIGTERM)
            try:
                self.process.wait(timeout=5)
            except subprocess.TimeoutExpired:
                self.process.kill()
                self.process.wait(timeout=5)
        self.log.close()



class Outcome:
    """How a block's run ended."""

    def __init__(self):
        self.status = None      # the block's exit status, when it ended by itself
        self.output = ""
        self.timed_out = False  # ended by the checker at its time limit
        self.ended_at = None    # with stop-after: seconds after which it had ended by itself
        self.lingered = False   # with stop-after: still running STOP_GRACE_S after SIGTERM


def group_members(pgid):
    """The live (not zombie) processes of a process group."""
    members = []
    for entry in Path("/proc").iterdir():
        if not entry.name.isdigit():
            continue
        try:
            stat = (entry / "stat").read_text()
        except OSError:
            continue
        # pid (comm) state ppid pgrp ...; comm may hold spaces and parentheses.
        fields = stat[stat.rindex(")") + 2:].split()
        if fields[0] != "Z" and int(fields[2]) == pgid:
            members.append(int(entry.name))
    return members


def end_group(pgid, grace):
    """SIGTERM to what is left of the group, SIGKILL after grace seconds;
    False when SIGKILL was needed."""
    for sig, wait in ((signal.SIGTERM, grace), (signal.SIGKILL, 5)):
        if not group_members(pgid):
            return True
        try:
            os.killpg(pgid, sig)
        except ProcessLookupError:
            return True
        deadline = time.monotonic() + wait
        while group_members(pgid) and time.monotonic() < deadline:
            time.sleep(0.05)
        if sig == signal.SIGTERM and not group_members(pgid):
            return True
    return False


def run_limited(command, cwd, env, timeout, stop_after=None):
    """Runs command in its own process group, its output into a file (so that
    a program it leaves running in the background holds up nothing). Without
    stop_after it may run timeout seconds; with it, it must still be running
    (itself or what it started) after stop_after seconds, and then gets
    SIGTERM. Whatever is left of the group at the end is ended."""
    outcome = Outcome()
    with tempfile.TemporaryFile() as out:
        process = subprocess.Popen(command, cwd=cwd, env=env, stdin=subprocess.DEVNULL,
                                   stdout=out, stderr=subprocess.STDOUT, start_new_session=True)
        started = time.monotonic()
        try:
            if stop_after is None:
                try:
                    outcome.status = process.wait(timeout=timeout)
                except subprocess.TimeoutExpired:
                    outcome.timed_out = True
            else:
                while time.monotonic() - started < stop_after:
                    if process.poll() is not None and not group_members(process.pid):
                        outcome.ended_at = time.monotonic() - started
                        outcome.status = process.returncode
                        break
                    time.sleep(0.1)
                if outcome.ended_at is None:
                    outcome.lingered = not end_group(process.pid, STOP_GRACE_S)
        finally:
            end_group(process.pid, 5)
            try:
                process.wait(timeout=5)
            except subprocess.TimeoutExpired:
                process.kill()
                process.wait(timeout=5)
        out.seek(0)
        outcome.output = out.read().decode("utf-8", errors="replace")
    return outcome


def run_step(command, cwd, env, timeout):
    """(status, output) of a compile or probe step; status None after its time limit."""
    outcome = run_limited(command, cwd, env, timeout)
    return (None if outcome.timed_out else outcome.status), outcome.output


def java_class_name(code):
    found = re.search(r"\bpublic\s+(?:final\s+|abstract\s+)*class\s+(\w+)", code) or \
        re.search(r"\bclass\s+(\w+)", code)
    if not found:
        raise ValueError("no class in the Java block")
    package = re.search(r"^\s*package\s+([\w.]+)\s*;", code, re.M)
    return (package.group(1) + "." if package else "") + found.group(1)


def prepare_program(language, code, work, tools, options):
    """Compiles the block where needed; returns the command that runs it,
    or a string saying why it was skipped."""
    if language == "java":
        for needed in (tools.javac, tools.java):
            if not needed:
                raise RuntimeError("no java/javac (pass --java and --javac)")
        if not tools.jar.is_file():
            raise RuntimeError(f"{tools.jar} not built")
        name = java_class_name(code)
        source = work / "src" / (name.replace(".", "/") + ".java")
        source.parent.mkdir(parents=True)
        source.write_text(code, encoding="utf-8")
        classes = work / "classes"
        compile_step = [tools.javac, "--release", "17", "-Xlint:all", "-Werror",
                        "-cp", str(tools.jar), "-d", str(classes), str(source)]
        status, output = run_step(compile_step, work, os.environ.copy(), COMPILE_TIMEOUT_S)
        if status != 0:
            raise RuntimeError("javac failed:\n" + output)
        return [tools.java, f"-Djava.library.path={tools.jni_dir}",
                "-cp", f"{classes}{os.pathsep}{tools.jar}", name]
    if language == "cpp":
        if not tools.cxx:
            raise RuntimeError("no C++ compiler (pass --cxx)")
        if not tools.core or not Path(tools.core).is_file():
            raise RuntimeError("libjorvane-core.a not built (pass --core-lib)")
        source = work / "example.cpp"
        source.write_text(code, encoding="utf-8")
        program = work / "example"
        flags = ["-std=c++17", "-Wall", "-Wextra", "-Wpedantic", "-Werror"]
        if tools.sanitize:
            flags += ["-fsanitize=address,undefined"]
        compile_step = [tools.cxx] + flags + ["-I", str(tools.source / "include"), str(source),
                                              str(tools.core), "-pthread", "-o", str(program)]
        status, output = run_step(compile_step, work, os.environ.copy(), COMPILE_TIMEOUT_S)
        if status != 0:
            raise RuntimeError("compiling failed:\n" + output)
        return [str(program)]
    if language == "shell":
        script = work / "example.sh"
        script.write_text(code, encoding="utf-8")
        return ["/bin/bash", "-e", "-o", "pipefail", str(script)]
    # python
    module = options.get("module", "jorvane")
    probe_env = dict(os.environ, PYTHONPATH=python_path(tools))
    status, _ = run_step(["/usr/bin/python3", "-c", f"import {module}"], work, probe_env, 60)
    if status != 0:
        return f"python module '{module}' is not built in {tools.python_dir}"
    script = work / "example.py"
    script.write_text(code, encoding="utf-8")
    return ["/usr/bin/python3", str(script)]


def python_path(tools):
    parts = [str(tools.python_dir)] if tools.python_dir.is_dir() else []
    if os.environ.get("PYTHONPATH"):
        parts.append(os.environ["PYTHONPATH"])
    return os.pathsep.join(parts)


def output_mismatch(expected_lines, output):
    """The first expected line not found, in order, among the output's lines."""
    actual = [line.rstrip() for line in output.splitlines()]
    at = 0
    for wanted in expected_lines:
        if not wanted.strip():
            continue
        pattern = re.compile("^" + ".*".join(re.escape(part) for part in
                                             wanted.rstrip().split("…")) + "$")
        while at < len(actual) and not pattern.match(actual[at]):
            at += 1
        if at == len(actual):
            return wanted
        at += 1
    return None



# Cyclone DDS on the loopback interface only, without multicast: a block that
# starts a DDS node reaches nothing beyond this machine.
LOOPBACK_DDS = """<CycloneDDS><Domain id="any"><General><Interfaces>\
<NetworkInterface name="lo"/></Interfaces><AllowMulticast>false</AllowMulticast></General>\
<Discovery><ParticipantIndex>auto</ParticipantIndex><Peers><Peer address="127.0.0.1"/></Peers>\
</Discovery></Domain></CycloneDDS>
"""
# What a block may name as from the repository's top, besides a copy of config/.
TOP_LINKS = ("include", "scripts", "examples")
# "/tmp/" where it starts a path.
TMP_PATH = re.compile(r"(?<![\w./~-])/tmp/")


def make_work_dir(tools, saved):
    work = Path(tempfile.mkdtemp(prefix="jorvane-docs-"))
    try:
        shutil.copytree(tools.source / "config", work / "config")
        # The Java binding reads orvane5W.cfg from its working directory, and
        # blocks name the samples as if there.
        for sample in (work / "config").glob("*.cfg"):
            shutil.copy(sample, work / sample.name)
        # Blocks may name the build's files as from the repository's top.
        (work / "build").symlink_to(tools.build)
        for name in TOP_LINKS:
            if (tools.source / name).is_dir():
                (work / name).symlink_to(tools.source / name)
        (work / "tmp").mkdir()
        (work / "cyclonedds.xml").write_text(LOOPBACK_DDS, encoding="utf-8")
        for name, code in saved.items():
            (work / name).write_text(code, encoding="utf-8")
    except OSError:
        shutil.rmtree(work, ignore_errors=True)
        raise
    return work


def private_tmp(code, work):
    """The block's /tmp/ paths in its own folder, so that runs side by side
    (two checkouts' tests) never share a link such as /tmp/arm."""
    return TMP_PATH.sub(str(work / "tmp") + "/", code)



def run_block(page, block, language, options, tools, failures, keep, verbose, saved):
    where = f"{page.name}:{block.line}"
    started = time.monotonic()
    code = "\n".join(block.body) + "\n"
    try:
        work = make_work_dir(tools, saved)
    except OSError as error:
        failures.add(where, f"no work directory: {error}")
        return None
    if "save" in options:
        saved[options["save"]] = code
    arm = None
    try:
        if language == "shell":
            code = private_tmp(code, work)
        needed = options.get("needs")
        command = f"{needed} is not built" if needed and not (work / needed).exists() else \
            prepare_program(language, code, work, tools, options)
        if isinstance(command, str):
            print(f"SKIP {where} {language}: {command}", flush=True)
            return None
        env = dict(os.environ, PATH=tools.path_env(), PYTHONPATH=python_path(tools),
                   TMPDIR=str(work / "tmp"),
                   CYCLONEDDS_URI=(work / "cyclonedds.xml").as_uri())
        sim = options.get("sim", "")
        if sim != "none":
            if not tools.sim.is_file():
                raise RuntimeError(f"{tools.sim} not built")
            arm = VirtualArm(tools, work, options.get("config", "orvane5W.cfg"),
                             options.get("time-factor", DEFAULT_TIME_FACTOR), shlex.split(sim))
            env[f"JORVANE_COM{EXAMPLE_PORT}"] = str(arm.link)
        timeout = float(options.get("timeout", DEFAULT_TIMEOUT_S))
        stop_after = float(options["stop-after"]) if "stop-after" in options else None
        outcome = run_limited(command, work, env, timeout, stop_after)
        output = outcome.output.replace(str(work / "tmp") + "/", "/tmp/")
        problem = run_problem(language, options, outcome, timeout, stop_after)
        if problem:
            failures.add(where, problem + ":\n" + indent(output))
            return None
        print(f"PASS {where} {language} ({time.monotonic() - started:.1f} s)", flush=True)
        if verbose:
            print(indent(output), flush=True)
        return output
    except (RuntimeError, ValueError, OSError, subprocess.SubprocessError) as error:
        failures.add(where, f"{language} block: {error}")
        return None
    finally:
        if arm is not None:
            arm.stop()
        if keep:
            print(f"     kept {work}", flush=True)
        else:
            shutil.rmtree(work, ignore_errors=True)


def run_problem(language, options, outcome, timeout, stop_after):
    """What was wrong with how the block ended, or None."""
    if stop_after is not None:
        if outcome.ended_at is not None:
            return (f"{language} block ended after {outcome.ended_at:.1f} s (status "
                    f"{outcome.status}), before its stop-after={stop_after:g}")
        if outcome.lingered:
            return f"{language} block still ran {STOP_GRACE_S} s after SIGTERM"
        return None
    if outcome.timed_out:
        return f"{language} block ran longer than {timeout:g} s"
    expected_status = int(options.get("exit", "0"))
    if outcome.status != expected_status:
        return f"{language} block ended with status {outcome.status}, not {expected_status}"
    return None


def indent(text, tail=60):
    lines = text.rstrip().splitlines()
    if len(lines) > tail:
        lines = ["..."] + lines[-tail:]
    return "\n".join("    | " + line for line in lines)



def check_runnable(pages, tools, failures, keep, verbose):
    ran = skipped = 0
    for page in pages:
        last_output = None
        last_where = None
        saved = {}                  # files that later blocks of the page find
        for block in page.blocks:
            where = f"{page.name}:{block.line}"
            if block.marker is not None:
                try:
                    language, options = parse_marker(block.marker)
                    fence_language = RUNNABLE_FENCES.get(block.info.lower())
                    if fence_language != language:
                        raise ValueError(f"run marker '{language}' on a '{block.info}' block")
                except ValueError as error:
                    failures.add(where, str(error))
                    last_where = None
                    continue
                ran += 1
                last_output = run_block(page, block, language, options, tools, failures, keep,
                                        verbose, saved)
                last_where = where
                if last_output is None:
                    last_where = None
            elif block.skip is not None:
                skipped += 1
                print(f"SKIP {where}: {block.skip}", flush=True)
            elif block.output_marker:
                if last_where is None:
                    # The run block failed or was skipped (said above), or
                    # there was none.
                    if not any(b.marker for b in page.blocks if b.line < block.line):
                        failures.add(where, "output block without a run block before it")
                    continue
                missing = output_mismatch(block.body, last_output)
                if missing is not None:
                    failures.add(where, f"the block at {last_where} did not print (in this "
                                        f"order) the line '{missing}'; it printed:\n" +
                                 indent(last_output))
    print(f"run: {ran} marked blocks, {skipped} skipped", flush=True)


# --- Check 4: messages ------------------------------------------------------

CPP_TOKENS = re.compile(r"""
    (?P<comment>//[^\n]*|/\*.*?\*/)
  | (?P<raw>R"(?P<delim>[^(\s"]{0,16})\((?P<rawbody>.*?)\)(?P=delim)")
  | (?P<string>(?:u8|u|U|L)?"(?P<body>(?:[^"\\\n]|\\.)*)")
  | (?P<char>'(?:[^'\\\n]|\\.){1,4}')
""", re.S | re.X)

PY_TOKENS = re.compile(r"""
    (?P<comment>\#[^\n]*)
  | (?P<string>(?P<prefix>[rRbBuUfF]{0,2})
        (?:\"\"\"(?P<b1>.*?)\"\"\"|'''(?P<b2>.*?)'''
          |"(?P<b3>(?:[^"\\\n]|\\.)*)"|'(?P<b4>(?:[^'\\\n]|\\.)*)'))
""", re.S | re.X)

ESCAPES = {"n": "\n", "t": "\t", "r": "\r", "0": "\0", "\\": "\\", "\"": "\"", "'": "'"}


def unescape(text):
    return re.sub(r"\\(.)", lambda m: ESCAPES.get(m.group(1), m.group(1)), text)


def string_literals(path):
    """The file's string literals, adjacent ones joined as the compiler joins them."""
    text = path.read_text(encoding="utf-8", errors="replace")
    python = path.suffix == ".py"
    literals = []
    current = None
    end = 0
    for token in (PY_TOKENS if python else CPP_TOKENS).finditer(text):
        if token.group("comment"):
            continue
        if not python and token.group("char"):
            current = None
            continue
        if python:
            raw = "r" in token.group("prefix").lower()
            body = next(b for b in (token.group("b1"), token.group("b2"), token.group("b3"),
                                    token.group("b4")) if b is not None)
            value = body if raw else unescape(body)
        elif token.group("raw"):
            value = token.group("rawbody")
        else:
            value = unescape(token.group("body"))
        between = CPP_TOKENS.sub("", text[end:token.start()]) if not python else \
            PY_TOKENS.sub("", text[end:token.start()])
        if current is not None and between.strip() == "":
            literals[-1] += value
        else:
            literals.append(value)
        current = literals[-1]
        end = token.end()
    return literals


def source_literals(source):
    literals = []
    for folder in SOURCE_FOLDERS:
        base = source / folder
        if not base.is_dir():
            continue
        for path in sorted(base.rglob("*")):
            if path.suffix in SOURCE_SUFFIXES and path.is_file():
                literals.extend(string_literals(path))
    return literals


def table_messages(page):
    """(line, message) for every message in a "Message" column of the page's tables."""
    messages = []
    column = None
    previous = None
    for number, text in page.prose:
        stripped = text.strip()
        if not stripped.startswith("|"):
            column = None
            previous = None
            continue
        cells = split_row(stripped)
        if previous is not None and all(re.fullmatch(r":?-+:?", c.strip()) for c in cells):
            header = [c.strip().lower() for c in previous]
            column = header.index("message") if "message" in header else None
            previous = None
            continue
        previous = cells
        if column is None or column >= len(cells):
            continue
        cell = cells[column]
        found = [m.group(2) for m in CODE_SPAN.finditer(cell)]
        found += re.findall(r"\"([^\"]+)\"", without_code_spans(cell))
        if not found:
            messages.append((number, None))
        messages.extend((number, m) for m in found)
    return messages


def split_row(row):
    """Cells of a table row; pipes inside code spans or escaped do not split."""
    cells, cell, code = [], "", False
    inner = row.strip()
    inner = inner[1:] if inner.startswith("|") else inner
    inner = inner[:-1] if inner.endswith("|") and not inner.endswith("\\|") else inner
    i = 0
    while i < len(inner):
        c = inner[i]
        if c == "\\" and i + 1 < len(inner) and inner[i + 1] == "|":
            cell += "|"
            i += 2
            continue
        if c == "`":
            code = not code
        if c == "|" and not code:
            cells.append(cell)
            cell = ""
        else:
            cell += c
        i += 1
    cells.append(cell)
    return cells


def exception_classes(source):
    names = []
    for header in EXCEPTION_HEADERS:
        path = source / header
        text = path.read_text(encoding="utf-8")
        names += re.findall(r"^\s*class\s+(\w+)\s*(?:final\s*)?:\s*public\s+[\w:]+", text, re.M)
        names += re.findall(r"^\s*class\s+(Exception)\b", text, re.M)
    return sorted(set(names))


def check_messages(source, failures):
    page_path = source / "docs" / "troubleshooting.md"
    if not page_path.is_file():
        failures.add("docs/troubleshooting.md", "missing")
        return
    page = Page(page_path, source)
    literals = source_literals(source)
    messages = table_messages(page)
    if not messages:
        failures.add(page.name, "no table with a 'Message' column")
    for number, message in messages:
        where = f"{page.name}:{number}"
        if message is None:
            failures.add(where, "a row without a message in backticks or quotes")
            continue
        # The pieces between the variable parts; quotes and separators at
        # their ends may come from the code that joins the pieces.
        fragments = [re.sub(r"^\W+|\W+$", "", f) for f in PLACEHOLDER.split(message)]
        fragments = [f for f in fragments if f]
        if not fragments:
            failures.add(where, f"message '{message}' has no fixed text to look for")
        for fragment in fragments:
            if not any(fragment in literal for literal in literals):
                failures.add(where, f"'{fragment}' (of message '{message}') occurs in no "
                                    f"string literal under {', '.join(SOURCE_FOLDERS)}")
    named = set()
    for _, text in page.prose:
        for span in CODE_SPAN.finditer(text):
            named.update(re.findall(r"\w+", span.group(2)))
    classes = exception_classes(source)
    for name in classes:
        if name not in named:
            failures.add(page.name, f"exception class {name} is not named (in backticks)")
    print(f"messages: {len(messages)} messages, {len(classes)} exception classes checked",
          flush=True)


# ---------------------------------------------------------------------------

def main():
    parser = argparse.ArgumentParser(description=__doc__.split("\n\n")[0])
    parser.add_argument("source_dir", type=Path)
    parser.add_argument("build_dir", type=Path)
    parser.add_argument("--only", default="links,marks,run,messages",
                        help="comma-separated checks: links, marks, run, messages")
    parser.add_argument("--page", action="append", default=[],
                        help="run blocks of this page only (path from the source dir)")
    parser.add_argument("--keep", action="store_true", help="keep the work directories")
    parser.add_argument("--verbose", action="store_true", help="show what each block printed")
    parser.add_argument("--java")
    parser.add_argument("--javac")
    parser.add_argument("--cxx")
    parser.add_argument("--sim")
    parser.add_argument("--jar")
    parser.add_argument("--jni-dir")
    parser.add_argument("--core-lib")
    args = parser.parse_args()

    checks = {c.strip() for c in args.only.split(",") if c.strip()}
    unknown = checks - {"links", "marks", "run", "messages"}
    if unknown:
        parser.error(f"unknown checks: {', '.join(sorted(unknown))}")
    source = args.source_dir.resolve()
    if not (source / "README.md").is_file():
        parser.error(f"{source} holds no README.md")

    paths = [source / "README.md"] + sorted((source / "docs").glob("*.md"))
    pages = [Page(p, source) for p in paths]
    failures = Failures()
    for page in pages:
        for number, error in page.errors:
            failures.add(f"{page.name}:{number}", error)
    if "links" in checks:
        check_links(pages, source, failures)
    if "marks" in checks:
        check_marks(pages, failures)
    if "run" in checks:
        selected = pages
        if args.page:
            wanted = {(source / p).resolve() for p in args.page}
            selected = [p for p in pages if p.path.resolve() in wanted]
        check_runnable(selected, Tools(args), failures, args.keep, args.verbose)
    if "messages" in checks:
        check_messages(source, failures)

    if failures.items:
        print(f"\n{len(failures.items)} problem(s) in the documentation", flush=True)
        return 1
    print("documentation checks passed", flush=True)
    return 0


if __name__ == "__main__":
    sys.exit(main())
