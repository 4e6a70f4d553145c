#!/usr/bin/python3
"""Writes pydoc's HTML page of the package jorvane and of every module in it
into the current directory, with the source files named by their place in
the package (not by a path of the machine that built them) and no link to a
page that was not written.

    pydoc_pages.py        (with the package on PYTHONPATH)

Exits 1 when a page still links to a page or file that is not there, or
names the folder the package was imported from.
"""

import importlib
import pkgutil
import pydoc
import re
import sys
from pathlib import Path

LINK = re.compile(r'<a href="([^"#]*)(#[^"]*)?">(.*?)</a>', re.S)
# Written into the build tree only (where the virtual arm was built); the
# installed package has no such module.
BUILD_ONLY = {"jorvane._build_tree"}


class PackageDoc(pydoc.HTMLDoc):
    def filelink(self, url, path):
        # The module's file as the package names it: jorvane/_arm.py.
        parts = Path(path).parts
        return "/".join(parts[parts.index("jorvane"):]) if "jorvane" in parts else Path(path).name


def main():
    package = importlib.import_module("jorvane")
    names = ["jorvane"] + [m.name for m in pkgutil.walk_packages(package.__path__, "jorvane.")
                           if m.name not in BUILD_ONLY]
    home = str(Path(package.__file__).resolve().parents[1])
    html = PackageDoc()
    pages = {f"{name}.html" for name in names}
    for name in names:
        module = importlib.import_module(name)
        page = html.page(pydoc.describe(module), html.document(module, name))
        Path(f"{name}.html").write_text(page, encoding="utf-8")

    # Links to the standard library's pages, which pydoc -w does not write,
    # keep their text only; "." (pydoc's index, a server's) goes too.
    def keep_or_drop(match):
        target = match.group(1)
        if target in pages or (target == "" and match.group(2)):
            return match.group(0)
        return match.group(3)

    problems = []
    for page in sorted(pages):
        path = Path(page)
        text = LINK.sub(keep_or_drop, path.read_text(encoding="utf-8"))
        path.write_text(text, encoding="utf-8")
        for target, _, _ in LINK.findall(text):
            if target and target not in pages:
                problems.append(f"{page}: a link to {target}")
        if 'href="file:' in text:
            problems.append(f"{page}: a file: link")
        if home in text:
            problems.append(f"{page}: names {home}")
    for problem in problems:
        print(f"pydoc_pages: {problem}", file=sys.stderr)
    print(f"pydoc_pages: {len(pages)} pages: {', '.join(sorted(pages))}")
    return 1 if problems else 0


if __name__ == "__main__":
    sys.exit(main())
