"""Arm.connect: an arm that jorvane-serve holds, used through the service.

The service owns the serial line and runs the arm's session; this program is
one of its clients, beside the jorvane tool, the view and other scripts.
"""

from __future__ import annotations

import os
import re
import sys
from typing import TYPE_CHECKING, Any, Type, TypeVar

from . import _checks as check
from . import _native

if TYPE_CHECKING:
    from ._arm import Arm

#: How long Arm.connect looks for the service unless told otherwise, seconds.
DEFAULT_CONNECT_TIMEOUT = 5.0

_MAX_DOMAIN = 232  # RTPS port numbers beyond it pass 65535
# A ROS 2 namespace: tokens of letters, digits and '_' joined by '/', none
# starting with a digit, as jorvane-serve takes --name.
_NODE_NAME = re.compile(r"[A-Za-z_][A-Za-z0-9_]*(/[A-Za-z_][A-Za-z0-9_]*)*")

ArmType = TypeVar("ArmType", bound="Arm")


def client_name() -> str:
    """Who this program is, in the service's status: "python pick.py (pid 42)"."""
    script = os.path.basename(sys.argv[0]) if sys.argv and sys.argv[0] else ""
    return f"python {script} (pid {os.getpid()})" if script else f"python (pid {os.getpid()})"


def connect(cls: Type[ArmType], node: Any, domain: Any, network: Any, timeout: Any) -> ArmType:
    if not isinstance(node, str):
        raise TypeError(f"node must be the service's name as text, not {type(node).__name__}")
    name = node[1:] if node.startswith("/") else node
    if not _NODE_NAME.fullmatch(name):
        raise ValueError(f"node {node!r} is not a service's name (jorvane-serve --name): "
                         "tokens of letters, digits and '_' joined by '/'")
    domain = check.integer(domain, "domain", 0, _MAX_DOMAIN)
    network = check.flag(network, "network")
    if timeout is None:
        raise ValueError("Arm.connect needs a timeout: how long to look for the service")
    limit = check.timeout_ms(timeout)
    core = _native.NativeRemote.connect(name, domain, network, limit, client_name())
    return cls(core, core.config_file())
