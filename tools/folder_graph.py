#!/usr/bin/env python3
"""Prints the include graph between core's folders and fails on a cycle.

    tools/folder_graph.py [ROOT]

Each folder right under ROOT/core is one node, its subfolders part of it.
An edge a -> b says that a file of a (a source, a header, a test) includes
a header of b. Core's folders are layers: a folder includes only folders
below it, so the edges form no cycle.

Some edges close cycles today; they are listed in ALLOWED_FOR_NOW, shown as
such, and left out of the search for cycles. Any other edge that closes a
cycle fails the check, and the cycle is printed with one include line for
each of its edges. An allowed edge that no code makes any more is reported,
so that it can leave the list.

Exit status: 0 without a cycle, 1 with one, 2 on a bad argument.
"""

import os
import re
import sys

# Edges that close cycles today, each with what makes it. Each is to go:
# nothing is to be added to this list.
ALLOWED_FOR_NOW = {
    # The operating-system ports live in core/engine/services/, so the
    # folders that implement or use them include the engine's folder.
    ("core/backends", "core/engine"): "the WireGuard port in core/engine/services/",
    ("core/dns", "core/engine"): "the DNS forwarding port in core/engine/services/",
    ("core/forti", "core/engine"): "the openfortivpn ports in core/engine/services/",
    ("core/routing", "core/engine"):
        "the reconciler, ledger and settings ports in core/engine/services/",
    # Ports in core/platform name value types of the folders that
    # implement them.
    ("core/platform", "core/dns"): "DNSLookup in network_probing.h",
    ("core/platform", "core/process"): "CommandExecution in command_running.h",
    # The key checks of core/validation are used by core/crypto's keys.
    ("core/crypto", "core/validation"): "wireguard_keys.cpp reads validation/wireguard_key.h",
    # Sync's transport is built on the site's HTTP client and device key.
    ("core/sync", "core/site"): "sync_http_transport.h uses the site's client and key",
}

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
        shown = [f"{target} (allowed for now)" if (folder, target) in ALLOWED_FOR_NOW else target
                 for target in targets]
        print(f"  {folder} -> {', '.join(shown) if shown else '(nothing)'}")

    print("Edges allowed for now (they close cycles today and are to go):")
    for (source, target), reason in sorted(ALLOWED_FOR_NOW.items()):
        lines = edges.get((source, target))
        if lines:
            print(f"  {source} -> {target}: {reason}; {len(lines)} include(s), first {lines[0]}")
        else:
            print(f"  {source} -> {target}: no longer included; take it off the list")

    checked = {edge: lines for edge, lines in edges.items() if edge not in ALLOWED_FOR_NOW}
    cycle = find_cycle(folders, checked)
    if cycle:
        print("cycle: " + " -> ".join(cycle))
        for source, target in zip(cycle, cycle[1:]):
            lines = checked[(source, target)]
            print(f"  {source} -> {target}: {lines[0]}"
                  + (f" (and {len(lines) - 1} more)" if len(lines) > 1 else ""))
        return 1
    print("No cycle among core's folders beside the edges allowed for now.")
    return 0


if __name__ == "__main__":
    sys.exit(main(sys.argv))
