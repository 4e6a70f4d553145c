#!/usr/bin/python3
"""Writes the Doxygen groups of the C++ reference: one a layer (a folder of
include/jorvane), holding its headers and every class and struct they define
at namespace level, so that a class added to a layer is listed without an
edit here.

    api_groups.py INCLUDE_DIR MAIN_PAGE OUTPUT

Fails when a layer has no @defgroup of its name on the main page (Doxygen
would take the @ingroup without one and show the layer nowhere).
"""

import re
import sys
from pathlib import Path

NAMESPACE_OPEN = re.compile(r"^namespace\s+([\w:]+)\s*\{")
NAMESPACE_CLOSE = re.compile(r"^\}\s*//\s*namespace")
# A definition, not a declaration: the line does not end at a ';' before any '{'.
DEFINITION = re.compile(r"^(class|struct)\s+(\w+)\b(?![^{]*;\s*$)")


def defined_classes(header):
    namespaces, found = [], []
    for line in header.read_text(encoding="utf-8").splitlines():
        opened = NAMESPACE_OPEN.match(line)
        if opened:
            namespaces.append(opened.group(1))
        elif NAMESPACE_CLOSE.match(line) and namespaces:
            namespaces.pop()
        else:
            definition = DEFINITION.match(line)
            if definition:
                found.append((definition.group(1),
                              "::".join(namespaces + [definition.group(2)])))
    return found


def main():
    include, main_page, output = Path(sys.argv[1]), Path(sys.argv[2]), Path(sys.argv[3])
    defined = set(re.findall(r"@defgroup\s+(\w+)", main_page.read_text(encoding="utf-8")))
    layers = sorted(p for p in (include / "jorvane").iterdir() if p.is_dir())
    missing = [layer.name for layer in layers if layer.name not in defined]
    if missing:
        sys.exit(f"api_groups: no @defgroup on {main_page} for the layers {', '.join(missing)}: "
                 "describe each there")
    lines = []
    for layer in layers:
        for header in sorted(layer.glob("*.h")):
            name = header.relative_to(include).as_posix()
            lines.append(f"/** @file {name}\n * @ingroup {layer.name} */")
            for kind, name in defined_classes(header):
                lines.append(f"/** @{kind} {name}\n * @ingroup {layer.name} */")
    output.write_text("\n".join(lines) + "\n", encoding="utf-8")


if __name__ == "__main__":
    main()
