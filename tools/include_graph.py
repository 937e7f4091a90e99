#!/usr/bin/python3
"""Prints the folder-level include graph of the library and fails on an arrow
that runs back down the layers (or across between two input formats) and on a
circle between files.

Layers, lowest first; a folder may include its own layer's files only within
itself, and any folder of a lower layer:
  base/                        shared codecs, byte sources, the run log
  spectra/                     the spectrum record, the proton mass, the kind filter
  flat/ xmlrun/ mzml/ rawfile/ one input (or output) format each
  front/                       the reader and writing fronts, dispatching on the format
  assign/ finder/              the matching phase, the isotope finder
  driver/                      the command line

A file's unit is its path without the extension (X.h and X.cpp are one unit);
a circle is a cycle among units. Usage: include_graph.py [SOURCE_DIR]
"""

import os
import re
import sys

LAYERS = [["base"], ["spectra"], ["flat", "xmlrun", "mzml", "rawfile"], ["front"], ["assign", "finder"], ["driver"]]
LAYER_OF = {folder: i for i, layer in enumerate(LAYERS) for folder in layer}
INCLUDE = re.compile(r'^\s*#\s*include\s+"([^"]+)"', re.M)


def collect(root):
    """{unit: set of included units} and the folder edges with one example each."""
    units = {}
    edges = {}
    for folder in LAYER_OF:
        path = os.path.join(root, folder)
        if not os.path.isdir(path):
            continue
        for name in sorted(os.listdir(path)):
            if not name.endswith((".h", ".cpp")):
                continue
            rel = folder + "/" + name
            with open(os.path.join(path, name), encoding="utf-8", errors="replace") as f:
                text = f.read()
            unit = os.path.splitext(rel)[0]
            deps = units.setdefault(unit, set())
            for inc in INCLUDE.findall(text):
                target_folder = inc.split("/", 1)[0]
                if target_folder not in LAYER_OF:
                    continue
                target = os.path.splitext(inc)[0]
                if target != unit:
                    deps.add(target)
                if target_folder != folder:
                    edges.setdefault((folder, target_folder), rel + " -> " + inc)
    return units, edges


def back_arrows(edges):
    bad = []
    for (src, dst), example in sorted(edges.items()):
        if LAYER_OF[dst] >= LAYER_OF[src]:
            bad.append(f"{src}/ -> {dst}/ runs back ({example})")
    return bad


def cycles(units):
    """Each cycle among units once, found by depth-first search."""
    found = []
    state = {}
    stack = []

    def visit(u):
        state[u] = 1
        stack.append(u)
        for v in sorted(units.get(u, ())):
            if v not in units:
                continue
            if state.get(v) == 1:
                found.append(stack[stack.index(v):] + [v])
            elif v not in state:
                visit(v)
        stack.pop()
        state[u] = 2

    for u in sorted(units):
        if u not in state:
            visit(u)
    return found


def main():
    root = sys.argv[1] if len(sys.argv) > 1 else os.path.join(os.path.dirname(os.path.abspath(__file__)), "..")
    units, edges = collect(root)
    print("Folder include graph (layer: folder -> folders it includes):")
    for i, layer in enumerate(LAYERS):
        for folder in layer:
            targets = sorted({dst for (src, dst) in edges if src == folder}, key=lambda f: (LAYER_OF[f], f))
            print(f"  {i} {folder + '/':9} -> {' '.join(t + '/' for t in targets) or '(nothing)'}")
    problems = back_arrows(edges) + ["circle: " + " -> ".join(c) for c in cycles(units)]
    for p in problems:
        print("FAIL " + p)
    if problems:
        return 1
    print(f"OK: {len(units)} units, no arrow runs back, no circle")
    return 0


if __name__ == "__main__":
    sys.exit(main())
