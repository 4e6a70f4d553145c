"""The virtual arm from Python: ``orvane-sim`` on a pseudo-terminal.

For tests, notebooks and teaching without hardware::

    with jorvane.sim.start(config="orvane5W.cfg", time_factor=20) as sim:
        with jorvane.Arm.open(device=sim, config="orvane5W.cfg") as arm:
            arm.calibrate()

The program is found by ``sim=``, else ``$JORVANE_SIM``, else the build tree
the package was built in, else ``orvane-sim`` on ``PATH``.

This module is also how the project's Python tests start a virtual arm; it
uses the standard library only, so that tests without the native module can
load it from its file.
"""

from __future__ import annotations

import os
import queue
import re
import shutil
import subprocess
import threading
import time
from typing import Iterable, List, Optional, Sequence, Union

from . import _checks as check

PathLike = Union[str, "os.PathLike[str]"]

# A decoded command in the trace: "... ] -> 01 18 ...  C slave 2 target 900 flag 24".
_COMMAND = re.compile(r"\] -> [0-9A-F ]+?  (.*)$")
# How the sim's own error lines begin.
_ERROR_PREFIX = "orvane-sim: "


def find_program(sim: Optional[PathLike] = None) -> str:
    """The orvane-sim to run; raises FileNotFoundError when there is none."""
    if sim is not None:
        return check.path(sim, "sim")
    named = os.environ.get("JORVANE_SIM")
    if named:
        return named
    try:
        from . import _build_tree  # type: ignore[attr-defined]
        if os.path.exists(_build_tree.SIM):
            return _build_tree.SIM
    except ImportError:
        pass
    found = shutil.which("orvane-sim")
    if found is None:
        raise FileNotFoundError("orvane-sim not found: set JORVANE_SIM or put it on PATH")
    return found


class VirtualArm:
    """A running orvane-sim. ``device`` is the path to open it by (the link
    when one was asked for); ``os.fspath(sim)`` gives the same, so the object
    can be passed as ``Arm.open(device=sim)``. Closing stops the process."""

    def __init__(self, process: subprocess.Popen, device: str, replies: "queue.Queue[Optional[str]]",
                 trace: List[str], trace_lock: threading.Lock) -> None:
        self._process = process
        self.device = device
        self._replies = replies
        self._trace = trace
        self._trace_lock = trace_lock
        self._control_lock = threading.Lock()

    def __fspath__(self) -> str:
        return self.device

    def __str__(self) -> str:
        return self.device

    def __repr__(self) -> str:
        return f"<jorvane.sim.VirtualArm {self.device} pid {self._process.pid}>"

    def __enter__(self) -> "VirtualArm":
        return self

    def __exit__(self, *exc_info: object) -> None:
        self.close()

    @property
    def running(self) -> bool:
        return self._process.poll() is None

    def control(self, line: str, timeout: float = 10.0) -> List[str]:
        """Sends one control line ("status", "close", "fault silent", "crash 2",
        ...) and returns the reply's lines before its "ok". Raises
        RuntimeError when the sim refuses it, TimeoutError without a reply."""
        with self._control_lock:
            if self._process.stdin is None or not self.running:
                raise RuntimeError("orvane-sim is not running")
            self._process.stdin.write(line + "\n")
            self._process.stdin.flush()
            lines: List[str] = []
            deadline = time.monotonic() + timeout
            while True:
                try:
                    answer = self._replies.get(timeout=max(0.0, deadline - time.monotonic()))
                except queue.Empty:
                    raise TimeoutError(f"no reply from orvane-sim to {line!r}") from None
                if answer is None:
                    raise RuntimeError(f"orvane-sim ended before replying to {line!r}")
                if answer.startswith("error"):
                    raise RuntimeError(f"orvane-sim refused {line!r}: {answer}")
                if answer.startswith("ok"):
                    return lines
                lines.append(answer)

    def trace(self) -> List[str]:
        """The trace lines so far (with ``trace=True``)."""
        with self._trace_lock:
            return list(self._trace)

    def settled_trace(self, quiet: float = 0.3, limit: float = 5.0) -> List[str]:
        """The trace once it has been quiet for ``quiet`` seconds (at most
        ``limit`` seconds of waiting)."""
        seen = -1
        deadline = time.monotonic() + limit
        while time.monotonic() < deadline:
            with self._trace_lock:
                now = len(self._trace)
            if now == seen:
                break
            seen = now
            time.sleep(quiet)
        return self.trace()

    def mark(self) -> int:
        """A position in the trace, once the lines of earlier calls are in."""
        return len(self.settled_trace(quiet=0.1))

    def commands(self, since: int = 0) -> List[str]:
        """The commands the sim decoded since a mark ("C slave 2 target 900
        flag 24", ...), once the trace has settled."""
        return commands_in(self.settled_trace()[since:])

    def close(self, timeout: float = 5.0) -> None:
        """Stops the process: "quit", then SIGTERM (it still removes its
        link), then a kill, each after ``timeout`` seconds."""
        process = self._process
        if process.poll() is None:
            try:
                assert process.stdin is not None
                process.stdin.write("quit\n")
                process.stdin.flush()
            except (OSError, ValueError):
                pass
            _end(process, timeout)
        for stream in (process.stdin, process.stdout, process.stderr):
            if stream is not None:
                try:
                    stream.close()
                except OSError:
                    pass

    def __del__(self) -> None:
        process = getattr(self, "_process", None)
        if process is not None and process.poll() is None:
            process.kill()


def _end(process: subprocess.Popen, timeout: float) -> None:
    """Waits for the process to end; SIGTERM, then SIGKILL, when it does not."""
    for stop in (process.terminate, process.kill):
        try:
            process.wait(timeout=timeout)
            return
        except subprocess.TimeoutExpired:
            stop()
    process.wait(timeout=timeout)


def _cause(errors: Sequence[str], first: Optional[str], timeout: float) -> str:
    """Why the sim did not start: its own first error line (not the usage
    text after it), else what it printed instead of its device."""
    for line in errors:
        if line.startswith(_ERROR_PREFIX):
            return line[len(_ERROR_PREFIX):]
    if first is not None:
        return f"it printed {first!r} instead of its device"
    return "; ".join(errors[:3]) or f"no device within {timeout:g} s"


def commands_in(lines: Iterable[str]) -> List[str]:
    """The decoded commands in trace lines."""
    found = []
    for line in lines:
        match = _COMMAND.search(line)
        if match:
            found.append(match.group(1))
    return found


def start(config: Optional[PathLike] = None, *, time_factor: float = 1.0, trace: bool = False,
          faults: Sequence[str] = (), link: Optional[PathLike] = None,
          args: Sequence[str] = (), sim: Optional[PathLike] = None,
          timeout: float = 10.0) -> VirtualArm:
    """Starts orvane-sim and returns it once its device is there.

    ``config`` gives the motors, IDs and stops of an arm's configuration file
    (default: the sim's five-motor arm); ``time_factor`` runs simulated time
    that many times faster than the clock; ``trace`` collects every frame
    (see :meth:`VirtualArm.commands`); ``faults`` are ``--fault`` values
    ("silent", "crc:D:3", ...); ``link`` a symbolic link to the device;
    ``args`` further flags (see ``orvane-sim --help``).
    """
    if not isinstance(time_factor, (int, float)) or isinstance(time_factor, bool) \
            or not time_factor > 0 or time_factor == float("inf"):
        raise ValueError("time_factor must be a positive finite number")
    command = [find_program(sim), "--time-factor", repr(float(time_factor))]
    if config is not None:
        command += ["--config", check.path(config, "config")]
    link_path = None if link is None else check.path(link, "link")
    if link_path is not None:
        command += ["--link", link_path]
    if trace:
        command.append("--trace")
    for fault in faults:
        command += ["--fault", fault]
    command += list(args)
    process = subprocess.Popen(command, stdin=subprocess.PIPE, stdout=subprocess.PIPE,
                               stderr=subprocess.PIPE, text=True, bufsize=1)
    replies: "queue.Queue[Optional[str]]" = queue.Queue()
    lines: List[str] = []
    lock = threading.Lock()

    def read_replies() -> None:
        assert process.stdout is not None
        for line in process.stdout:
            replies.put(line.rstrip("\n"))
        replies.put(None)

    def read_trace() -> None:
        assert process.stderr is not None
        for line in process.stderr:
            with lock:
                lines.append(line.rstrip("\n"))

    threading.Thread(target=read_replies, name="orvane-sim replies", daemon=True).start()
    trace_reader = threading.Thread(target=read_trace, name="orvane-sim trace", daemon=True)
    trace_reader.start()
    try:
        first = replies.get(timeout=timeout)
    except queue.Empty:
        first = None
    if first is None or not first.startswith("/"):
        if first is not None or process.poll() is None:
            process.terminate()
        _end(process, timeout)
        # Its error lines are all in once its standard error has closed.
        trace_reader.join(timeout=timeout)
        with lock:
            cause = _cause(lines, first, timeout)
        raise RuntimeError(f"orvane-sim did not start: {cause}")
    device = link_path if link_path is not None else first
    return VirtualArm(process, device, replies, lines, lock)
