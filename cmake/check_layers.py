#!/usr/bin/env python3
# SPDX-License-Identifier: MIT
"""Holds every #include of the sources to the layer table (cmake/layers.txt).

check_layers.py TABLE ROOT [STAMP]

A file in folder F may include its own folder's headers, and those of the
folders (or the single headers) the table lists for F. A file-and-header pair
under "except" is a known include against the direction, allowed until it is
moved. Each offending include is printed as FILE:LINE: followed by what is
wrong; the status is 1 if there was one, 2 if the table itself is wrong
(an unknown folder, a cycle, an exception that no longer happens). With
STAMP, the file is touched when all is well (the build's record).
"""

import pathlib
import re
import sys

INCLUDE = re.compile(r'^\s*#\s*include\s*["<]([A-Za-z0-9_]+)/([^">]+)[">]')
SOURCES = (".cpp", ".h", ".inc")


def read_table(path):
    """Returns ({folder: set of allowed 'folder' or 'folder/header'}, {(file, header): reason})."""
    layers, excepted, problems = {}, {}, []
    for n, raw in enumerate(path.read_text(encoding="utf-8").splitlines(), 1):
        line = raw.split("#", 1)[0].strip()
        if not line:
            continue
        words = line.split()
        if words[0] == "except":
            # except FILE HEADER reason...
            reason = raw.split("#", 1)[0].split(None, 3)
            if len(reason) < 4:
                problems.append(f"{path}:{n}: an exception needs a file, a header and a reason")
                continue
            excepted[(words[1], words[2])] = reason[3].strip()
            continue
        if words[0] in layers:
            problems.append(f"{path}:{n}: {words[0]} appears twice")
        layers[words[0]] = set(words[1:])
    for folder, allowed in layers.items():
        for a in allowed:
            if a != "*" and a.split("/", 1)[0] not in layers:
                problems.append(f"{path}: {folder} builds on {a}, which is not in the table")
    # No cycle: every folder reaches the bottom without meeting itself.
    state = {}

    def visit(folder, trail):
        if state.get(folder) == "done":
            return
        if state.get(folder) == "open":
            problems.append(f"{path}: the layers run in a circle: {' -> '.join(trail + [folder])}")
            return
        state[folder] = "open"
        for a in layers.get(folder, ()):
            if a != "*":
                visit(a.split("/", 1)[0], trail + [folder])
        state[folder] = "done"

    for folder in layers:
        visit(folder, [])
    return layers, excepted, problems


def allowed(layers, folder, header):
    rules = layers[folder]
    target = header.split("/", 1)[0]
    return "*" in rules or target == folder or target in rules or header in rules


def main(argv):
    if len(argv) not in (3, 4):
        print(__doc__.strip().splitlines()[2], file=sys.stderr)
        return 2
    table, root = pathlib.Path(argv[1]), pathlib.Path(argv[2])
    layers, excepted, problems = read_table(table)
    if problems:
        print("\n".join(problems), file=sys.stderr)
        return 2
    faults, seen = [], set()
    for folder in sorted(layers):
        base = root / folder
        if not base.is_dir():
            continue
        for path in sorted(base.rglob("*")):
            if path.suffix not in SOURCES or not path.is_file():
                continue
            rel = path.relative_to(root).as_posix()
            text = path.read_text(encoding="utf-8", errors="replace")
            for n, line in enumerate(text.splitlines(), 1):
                m = INCLUDE.match(line)
                if not m or m.group(1) not in layers:
                    continue
                header = f"{m.group(1)}/{m.group(2)}"
                if allowed(layers, folder, header):
                    continue
                if (rel, header) in excepted:
                    seen.add((rel, header))
                    continue
                faults.append(f"{rel}:{n}: {folder} may not include {header} "
                              f"({folder} builds on: {' '.join(sorted(layers[folder])) or 'nothing'})")
    stale = [f"{table}: the exception {f} {h} no longer happens: take it out"
             for (f, h) in sorted(excepted) if (f, h) not in seen and (root / f).exists()]
    if faults:
        print("\n".join(faults), file=sys.stderr)
        print(f"{len(faults)} include(s) against the layers of {table}", file=sys.stderr)
    if stale:
        print("\n".join(stale), file=sys.stderr)
    if faults or stale:
        return 1 if faults else 2
    if len(argv) == 4:
        pathlib.Path(argv[3]).touch()
    return 0


if __name__ == "__main__":
    sys.exit(main(sys.argv))
