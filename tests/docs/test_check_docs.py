#!/usr/bin/python3
"""The documentation checker against a small tree of pages with known faults:
every fault must be reported, at its line, and nothing else. Among the blocks
that pass: one that leaves a program running in the background (it must not
hold up its run), one whose /tmp/ is its own, one that runs until stopped, and
one that reads a file an earlier block saved."""

import subprocess
import sys
import tempfile
import textwrap
from pathlib import Path

CHECKER = Path(__file__).resolve().parent / "check_docs.py"

README = """\
# Project

See [the guide](docs/guide.md), [a section](docs/guide.md#the-port-ccdlcom-posix),
[the second one](docs/guide.md#same-1) and [the config](config/).
Broken: [missing file](docs/nothing.md).
Broken: [missing heading](docs/guide.md#no-such-heading).
Not a link: `[x](nowhere.md)`. External: [site](https://example.invalid/x.md).

```text
[inside a fence](nowhere.md)
```

Unmarked:

```sh
echo never run
```

```
no language
```

As in "The port `CCdlCOM` (POSIX)" above; see "No such section" too.
The code is in `src/f.cpp`, not in `src/gone.cpp`.
"""

GUIDE = """\
# Guide

## The port `CCdlCOM` (POSIX)

## Same

## Same

<!-- run: shell sim=none -->
```sh
echo "first line"
echo "value 42 here"
```

<!-- output -->
```text
first line
value … here
```

<!-- run: shell sim=none -->
```sh
echo "only this"
```

<!-- output -->
```text
something else
```

<!-- run: shell sim=none -->
```sh
exit 3
```

<!-- run: shell sim=none exit=3 -->
```sh
exit 3
```

<!-- run: shell sim=none timeout=1 -->
```sh
sleep 30
```

<!-- run: fortran -->
```text
nothing
```

<!-- run: shell -->
a marker without its fence

<!-- run: python sim=none module=jorvane_not_built -->
```python
raise SystemExit("a python block whose module is missing must be skipped")
```

<!-- skip: needs a real arm on /dev/ttyUSB0 -->
```sh
exit 1
```

<!-- skip: later -->
```sh
exit 1
```

<!-- run: shell sim=none -->
```python
print("a shell marker on a python block")
```

<!-- run: shell sim=none timeout=20 -->
```sh
sleep 60 &
echo /tmp/probe-file > /tmp/probe-file
test -f tmp/probe-file
cat /tmp/probe-file
```

<!-- output -->
```text
/tmp/probe-file
```

<!-- run: shell sim=none stop-after=2 -->
```sh
sleep 30
```

<!-- run: shell sim=none stop-after=20 -->
```sh
echo "ended at once"
```

<!-- run: shell sim=none save=greeting.txt -->
```sh
echo hello
```

<!-- run: shell sim=none -->
```sh
cat greeting.txt
```

<!-- output -->
```text
echo hello
```

<!-- run: shell sim=none needs=build/not-built -->
```sh
exit 1
```
"""

TROUBLESHOOTING = """\
# Troubleshooting

`Exception` is the base.

| Message | Class |
|---|---|
| `Cannot open port '<port>': <detail>` | `OpenException` |
| `Motor timeout` | `TimeoutException` |
| `Motor exploded` | `TimeoutException` |
| no message here | |
"""

EXCEPTION_H = """\
class Exception : public std::exception {};
class OpenException : public Exception {};
class TimeoutException : public Exception {};
class UnnamedException : public Exception {};
"""

NO_SOLUTION_H = """\
namespace ZVK {
class NoSolutionException : public Exception {};
}
"""

SOURCE = """\
// "Motor exploded" in a comment does not count.
void f(const std::string& port, const std::string& detail) {
    throw OpenException("Cannot open port '" + port + "': " + detail);
    const char* joined = "Motor "
                         "timeout";
    char quote = '"';
}
"""


def fence_after(text, needle):
    """The line of the first fence after the first line holding needle."""
    lines = text.split("\n")
    start = next(i for i, line in enumerate(lines) if needle in line)
    return next(i for i in range(start + 1, len(lines)) if lines[i].startswith("```")) + 1


def line_of(text, needle):
    return next(i for i, line in enumerate(text.split("\n"), start=1) if needle in line)


# (page, line, text the report must hold)
EXPECTED = [
    ("README.md", 5, "link 'docs/nothing.md': no such file"),
    ("README.md", 6, "no heading with anchor '#no-such-heading'"),
    ("README.md", fence_after(README, "Unmarked:"),
     "a 'sh' block with neither a run nor a skip marker"),
    ("README.md", line_of(README, "no language") - 1, "a fence without a language"),
    ("README.md", line_of(README, "No such section"),
     "section \"No such section\": no page has a heading of that name"),
    ("README.md", line_of(README, "src/gone.cpp"), "file 'src/gone.cpp': no such file"),
    ("docs/guide.md", fence_after(GUIDE, "skip: later"), "skip marker without a reason"),
    ("docs/guide.md", line_of(GUIDE, 'print("a shell marker') - 1,
     "run marker 'shell' on a 'python' block"),
    ("docs/guide.md", fence_after(GUIDE, "stop-after=20"), "before its stop-after=20"),
    ("docs/guide.md", 27, "did not print (in this order) the line 'something else'"),
    ("docs/guide.md", 32, "ended with status 3, not 0"),
    ("docs/guide.md", 42, "ran longer than 1 s"),
    ("docs/guide.md", 47, "unknown language 'fortran'"),
    ("docs/guide.md", 51, "run marker not followed by a fence"),
    ("docs/troubleshooting.md", 9, "'Motor exploded' (of message 'Motor exploded') occurs in no"),
    ("docs/troubleshooting.md", 10, "a row without a message"),
    ("docs/troubleshooting.md", None, "exception class NoSolutionException is not named"),
    ("docs/troubleshooting.md", None, "exception class UnnamedException is not named"),
]


def write(root, name, text):
    path = root / name
    path.parent.mkdir(parents=True, exist_ok=True)
    path.write_text(text, encoding="utf-8")


def main():
    with tempfile.TemporaryDirectory(prefix="jorvane-checker-") as temp:
        root = Path(temp) / "source"
        build = Path(temp) / "build"
        build.mkdir()
        write(root, "README.md", README)
        write(root, "docs/guide.md", GUIDE)
        write(root, "docs/troubleshooting.md", TROUBLESHOOTING)
        write(root, "include/jorvane/common/Exception.h", EXCEPTION_H)
        write(root, "include/jorvane/kinematics/NoSolutionException.h", NO_SOLUTION_H)
        write(root, "src/f.cpp", SOURCE)
        write(root, "config/arm.cfg", "[ORVANE]\n")
        result = subprocess.run(["/usr/bin/python3", str(CHECKER), str(root), str(build)],
                                capture_output=True, text=True, timeout=120)
    report = result.stdout + result.stderr
    failures = [line for line in report.splitlines() if line.startswith("FAIL ")]
    problems = []
    if result.returncode != 1:
        problems.append(f"exit status {result.returncode}, not 1")
    for page, line, text in EXPECTED:
        where = f"FAIL {page}:{line}: " if line else f"FAIL {page}: "
        if not any(f.startswith(where) and text in f for f in failures):
            problems.append(f"not reported: {where}{text}")
    lines = report.splitlines()
    skips = [
        ("SKIP docs/guide.md:55 python", "the python block without its module"),
        (f"SKIP docs/guide.md:{fence_after(GUIDE, 'needs a real arm')}: needs a real arm on "
         "/dev/ttyUSB0", "the block marked to skip, with its reason,"),
        (f"SKIP docs/guide.md:{fence_after(GUIDE, 'needs=build/not-built')} shell: "
         "build/not-built is not built", "the block whose program is not built"),
    ]
    for start, what in skips:
        if not any(line.startswith(start) for line in lines):
            problems.append(f"{what} was not skipped")
    if len(failures) != len(EXPECTED):
        problems.append(f"{len(failures)} failures reported, {len(EXPECTED)} expected")
    if problems:
        print("\n".join(problems))
        print("checker's report:\n" + textwrap.indent(report, "    "))
        return 1
    print(f"the checker reported the {len(EXPECTED)} planted faults and nothing else")
    return 0


if __name__ == "__main__":
    sys.exit(main())
