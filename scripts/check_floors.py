#!/usr/bin/python3
"""Checks that every #include of the sources points down the layout's floors.

The folders stand on floors, lowest first; a file may include files of its own
floor and of the floors below, never of a floor above. tests/ and bench/ may
include anything. A source file in a folder the table does not know is an
error too, so a new folder gets its floor before it gets code.

Run from anywhere: check_floors.py [REPOSITORY_ROOT]. Lists every upward
include as file:line and exits with 1 when there is one, else 0.
"""

import os
import re
import sys

# The table of floors: folder (a prefix of the repository-relative path) and
# its floor. The longest matching prefix decides.
FLOORS = [
    ("platform", 1),
    ("modular", 2),
    ("modules/classes", 3),
    ("modules", 4),
    ("lua", 5),
    ("plugin", 6),
    ("catalogue", 7),
    ("gui", 8),
    ("loaders", 9),
    ("tools", 9),
    ("plugin_deliverable", 9),
]

# Folders whose files may include anything.
UNCHECKED = ("tests", "bench")

# Where quoted includes are looked for after the including file's own folder
# (the build's include directories).
INCLUDE_DIRS = ("", "platform")

SOURCE_SUFFIXES = (".h", ".hpp", ".c", ".cc", ".cpp", ".inc", ".ipp")
SKIPPED_DIRS = {".git", "build", "out", "__pycache__"}

INCLUDE = re.compile(r'^\s*#\s*include\s*([<"])([^>"]+)[>"]')


def under(path, folder):
    return path == folder or path.startswith(folder + "/")


def floor_of(path):
    """(floor, folder) of a repository-relative path, or None."""
    best = None
    for folder, floor in FLOORS:
        if under(path, folder) and (best is None or len(folder) > len(best[1])):
            best = (floor, folder)
    return best


def resolve(root, including, name, quoted):
    """Repository-relative path of an included file of the repository, or None."""
    dirs = ([os.path.dirname(including)] if quoted else []) + list(INCLUDE_DIRS)
    for d in dirs:
        candidate = os.path.normpath(os.path.join(d, name))
        if candidate.startswith(".."):
            continue
        if os.path.isfile(os.path.join(root, candidate)):
            return candidate.replace(os.sep, "/")
    return None


def source_files(root):
    for dirpath, dirnames, filenames in os.walk(root):
        dirnames[:] = sorted(d for d in dirnames if d not in SKIPPED_DIRS and not d.startswith("."))
        for f in sorted(filenames):
            if f.endswith(SOURCE_SUFFIXES):
                yield os.path.relpath(os.path.join(dirpath, f), root).replace(os.sep, "/")


def check(root):
    problems = []
    for path in source_files(root):
        if any(under(path, u) for u in UNCHECKED):
            continue
        own = floor_of(path)
        if own is None:
            problems.append(f"{path}: source file in a folder without a floor (give it one in FLOORS)")
            continue
        with open(os.path.join(root, path), encoding="utf-8", errors="replace") as f:
            for number, line in enumerate(f, 1):
                m = INCLUDE.match(line)
                if not m:
                    continue
                target = resolve(root, path, m.group(2), m.group(1) == '"')
                if target is None:
                    continue
                theirs = floor_of(target)
                if theirs is not None and theirs[0] > own[0]:
                    problems.append(f"{path}:{number}: includes {target} "
                                    f"({theirs[1]}, floor {theirs[0]}) from {own[1]} (floor {own[0]})")
    return problems


def main():
    root = sys.argv[1] if len(sys.argv) > 1 else os.path.join(os.path.dirname(os.path.abspath(__file__)), "..")
    root = os.path.abspath(root)
    problems = check(root)
    for p in problems:
        print(p)
    if problems:
        print(f"check_floors: {len(problems)} problem(s): includes that point up a floor, "
              "or sources without a floor", file=sys.stderr)
        return 1
    print("check_floors: every include points down or sideways")
    return 0


if __name__ == "__main__":
    sys.exit(main())
