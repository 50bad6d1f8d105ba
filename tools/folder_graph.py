#!/usr/bin/env python3
"""Prints the include graph between core's folders and fails on a cycle.

    tools/folder_graph.py [ROOT]

Each folder right under ROOT/core is one node, its subfolders part of it.
An edge a -> b says that a file of a (a source, a header, a test) includes
a header of b. Core's folders are layers: a folder includes only folders
below it, so the edges form no cycle.

An edge that closes a cycle fails the check, and the cycle is printed with
one include line for each of its edges.

Exit status: 0 without a cycle, 1 with one, 2 on a bad argument.
"""

import os
import re
import sys

INCLUDE = re.compile(r'^\s*#\s*include\s+"(core/[^"]+)"')
SOURCE_ENDINGS = (".h", ".cpp", ".c", ".inc")


def folder_of(path):
    """The node of a path below the root: core/<folder>."""
    parts = path.split("/")
    return "/".join(parts[:2]) if len(parts) > 2 else None


def read_edges(root):
    """Edges between core's folders, each with the include lines that make it."""
    edges = {}
    folders = set()
    core = os.path.join(root, "core")
    for directory, subdirectories, files in os.walk(core):
        subdirectories.sort()
        for name in sorted(files):
            if not name.endswith(SOURCE_ENDINGS):
                continue
            path = os.path.relpath(os.path.join(directory, name), root).replace(os.sep, "/")
            source = folder_of(path)
            if source is None:
                continue
            folders.add(source)
            with open(os.path.join(root, path), encoding="utf-8", errors="replace") as text:
                for number, line in enumerate(text, 1):
                    found = INCLUDE.match(line)
                    if not found:
                        continue
                    target = folder_of(found.group(1))
                    if target is None or target == source:
                        continue
                    folders.add(target)
                    edges.setdefault((source, target), []).append(
                        f"{path}:{number} includes {found.group(1)}")
    return folders, edges


def find_cycle(folders, edges):
    """One cycle among the edges, as a list of folders whose last is its first; none without."""
    targets = {folder: [] for folder in folders}
    for source, target in sorted(edges):
        targets[source].append(target)
    state = {}  # absent: not seen; 1: on the path; 2: done
    path = []

    def visit(folder):
        state[folder] = 1
        path.append(folder)
        for target in targets[folder]:
            if state.get(target) == 1:
                return path[path.index(target):] + [target]
            if target not in state:
                cycle = visit(target)
                if cycle:
                    return cycle
        path.pop()
        state[folder] = 2
        return None

    for folder in sorted(folders):
        if folder not in state:
            cycle = visit(folder)
            if cycle:
                return cycle
    return None


def main(arguments):
    root = arguments[1] if len(arguments) > 1 else os.path.join(os.path.dirname(__file__), "..")
    if not os.path.isdir(os.path.join(root, "core")):
        print(f"folder_graph: no core folder under {root}", file=sys.stderr)
        return 2
    folders, edges = read_edges(root)

    print("Include graph of core's folders (a -> b: a file of a includes a header of b):")
    for folder in sorted(folders):
        targets = sorted(target for source, target in edges if source == folder)
        print(f"  {folder} -> {', '.join(targets) if targets else '(nothing)'}")

    cycle = find_cycle(folders, edges)
    if cycle:
        print("cycle: " + " -> ".join(cycle))
        for source, target in zip(cycle, cycle[1:]):
            lines = edges[(source, target)]
            print(f"  {source} -> {target}: {lines[0]}"
                  + (f" (and {len(lines) - 1} more)" if len(lines) > 1 else ""))
        return 1
    print("No cycle among core's folders.")
    return 0


if __name__ == "__main__":
    sys.exit(main(sys.argv))
