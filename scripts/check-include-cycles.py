#!/usr/bin/python3
"""Fails when the project's own headers include each other in a cycle.

A cycle makes the order of declarations depend on which header a file
happens to include first. Follows every #include "..." of the headers below
the folders given (default: ctl sim requests cli modbus device serial
platform), resolved against the source root, and prints each cycle found.

Usage: scripts/check-include-cycles.py [ROOT] [FOLDER ...]
"""

import os
import re
import sys

INCLUDE = re.compile(r'^\s*#\s*include\s+"([^"]+)"', re.M)


def main():
    root = os.path.abspath(sys.argv[1] if len(sys.argv) > 1 else os.path.join(
        os.path.dirname(__file__), ".."))
    folders = sys.argv[2:] or ["ctl", "sim", "requests", "cli", "modbus", "device", "serial",
                               "platform"]
    edges = {}
    for folder in folders:
        for dirpath, _, files in os.walk(os.path.join(root, folder)):
            for name in files:
                if name.endswith(".h"):
                    path = os.path.relpath(os.path.join(dirpath, name), root)
                    with open(os.path.join(root, path), errors="replace") as fh:
                        edges[path] = [i for i in INCLUDE.findall(fh.read())
                                       if os.path.exists(os.path.join(root, i))]
    cycles = []
    state = {}  # 1: on the path being walked, 2: done

    def walk(node, path):
        state[node] = 1
        path.append(node)
        for nxt in edges.get(node, []):
            if state.get(nxt) == 1:
                cycles.append(path[path.index(nxt):] + [nxt])
            elif nxt not in state:
                walk(nxt, path)
        path.pop()
        state[node] = 2

    for node in sorted(edges):
        if node not in state:
            walk(node, [])
    for c in cycles:
        print("include cycle: " + " -> ".join(c), file=sys.stderr)
    print(f"{len(edges)} headers, {len(cycles)} include cycles")
    return 1 if cycles else 0


if __name__ == "__main__":
    sys.exit(main())
