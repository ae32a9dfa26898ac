#!/usr/bin/env python3
"""Checks that each folder of the server includes only headers of the layers it may use.

The server is built as a library per layer; the libraries are static and share one include root, so the linker
alone would let a lower layer include and call a higher one. This check reads every #include "server/..." of the
sources and refuses one that points at a folder the including folder may not use (a layer above it, or beside it).

Usage: check_layers.py SERVER_FOLDER    (exit status 1 and a line for each include that crosses the wrong way)
"""
import pathlib
import re
import sys

# Each folder and the folders it may include from (its own always). Lowest first; server/README.md draws the same.
MAY_USE = {
    "base": [],
    "storage": ["base"],
    "settings": ["base", "storage"],
    "http": ["base", "settings"],
    "policy": ["base", "storage", "settings", "http"],
    "game": ["base", "storage", "settings", "http", "policy"],
    "desktop": ["base", "storage", "settings", "http", "policy", "game"],
    "pages": ["base", "storage", "settings", "http", "policy", "game"],
    "admin": ["base", "storage", "settings", "game"],
    "app": ["base", "storage", "settings", "http", "policy", "game", "desktop", "pages"],
}
# Not layers: the tests may use everything, data holds no code.
NOT_LAYERS = {"tests", "data"}

INCLUDE = re.compile(r'^\s*#\s*include\s+"server/([^/"]+)/')


def crossings(server):
    """Each include that crosses the wrong way, as 'file:line: folder includes other/...'."""
    server = pathlib.Path(server)
    found = []
    folders = sorted(p.name for p in server.iterdir() if p.is_dir() and p.name not in NOT_LAYERS)
    for folder in folders:
        if folder not in MAY_USE:
            found.append(f"{server / folder}: a folder the layer check does not know; add it to MAY_USE")
            continue
        allowed = set(MAY_USE[folder]) | {folder}
        for source in sorted((server / folder).rglob("*")):
            if source.suffix not in (".h", ".cpp"):
                continue
            for number, line in enumerate(source.read_text(encoding="utf-8").splitlines(), 1):
                match = INCLUDE.match(line)
                if match and match.group(1) not in allowed:
                    found.append(f"{source}:{number}: {folder}/ may not include server/{match.group(1)}/"
                                 f" (it may use: {', '.join(MAY_USE[folder]) or 'nothing'})")
    return found


def main():
    if len(sys.argv) != 2:
        print(__doc__.strip().splitlines()[-1], file=sys.stderr)
        return 2
    found = crossings(sys.argv[1])
    for line in found:
        print(line)
    return 1 if found else 0


if __name__ == "__main__":
    sys.exit(main())
