#!/usr/bin/env python3
"""Fails on an include of a higher layer and, given the layer libraries, on a
symbol a layer library needs from a library above it."""

import argparse
import pathlib
import re
import subprocess
import sys

# The layer libraries from the bottom up; a folder may include its own layer
# and the ones below it.
STACK = ["base", "platform", "core", "support", "watch", "scan"]
FRONT_ENDS = ["sim", "web", "desktop", "tools"]

ALLOWED = {layer: set(STACK[:i]) for i, layer in enumerate(STACK)}
ALLOWED.update({front: set(STACK) for front in FRONT_ENDS})
CHECKS = ["tests", "bench", "fuzz"]
ALLOWED.update({check: set(STACK) | set(FRONT_ENDS) | set(CHECKS) for check in CHECKS})

SOURCE_SUFFIXES = {".h", ".hpp", ".cpp", ".cc", ".in"}
INCLUDE = re.compile(r'^\s*#\s*include\s+"([^"/]+)/')


def upward_includes(root):
    found = []
    for folder, allowed in ALLOWED.items():
        for path in sorted((root / folder).rglob("*")):
            if path.suffix not in SOURCE_SUFFIXES or not path.is_file():
                continue
            text = path.read_text(encoding="utf-8", errors="replace")
            for number, line in enumerate(text.splitlines(), 1):
                match = INCLUDE.match(line)
                if not match:
                    continue
                target = match.group(1)
                if target in ALLOWED and target != folder and target not in allowed:
                    found.append(f"{path.relative_to(root)}:{number}: {folder} includes {target}")
    return found


def symbols(library, defined):
    option = "--defined-only" if defined else "--undefined-only"
    out = subprocess.run(["nm", option, library], check=True, capture_output=True, text=True).stdout
    names = set()
    for line in out.splitlines():
        parts = line.split()
        if len(parts) < 2 or line.endswith(":"):
            continue
        kind, name = parts[-2], parts[-1]
        # Weak and vague-linkage copies are emitted by every user; only real
        # definitions say where a symbol lives.
        if defined and kind not in "TDBRCGSu":
            continue
        # Only our own names; support replaces __cxa_throw on purpose.
        if "6faehre" in name:
            names.add(name)
    return names


def upward_symbols(libraries):
    """libraries: (layer, path) from the bottom up."""
    found = []
    defined = [symbols(path, True) for _, path in libraries]
    for i, (layer, path) in enumerate(libraries):
        own = set().union(*defined[: i + 1])
        missing = symbols(path, False) - own
        for j in range(i + 1, len(libraries)):
            for name in sorted(missing & defined[j]):
                found.append(f"{layer} needs {name} from {libraries[j][0]}")
    return found


def main():
    parser = argparse.ArgumentParser()
    parser.add_argument("--source", type=pathlib.Path, required=True)
    parser.add_argument("--library", action="append", default=[], metavar="LAYER=PATH")
    args = parser.parse_args()

    problems = upward_includes(args.source)
    libraries = [tuple(item.split("=", 1)) for item in args.library]
    if [layer for layer, _ in libraries] != STACK[: len(libraries)]:
        parser.error("libraries must be given bottom up: " + ", ".join(STACK))
    problems += upward_symbols(libraries)
    for problem in problems:
        print(problem)
    return 1 if problems else 0


if __name__ == "__main__":
    sys.exit(main())
