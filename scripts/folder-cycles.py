#!/usr/bin/env python3
"""Folder-to-folder include edges of the source tree, and the cycles among them.

A folder is a top-level folder (System, Voice, App, StandIn, Helpers, bench, tests, ...), or for
Core and UI one of their sub-folders (Core/Async, UI/QuickBar, ...); files directly in Core or UI
count as that folder itself. Every quoted #include is resolved to a file of the tree the way the
build finds it (beside the including file, from the root, from Core/, or by a unique path ending),
and each include that crosses from one folder into another is an edge.

    scripts/folder-cycles.py            the edges, then the cycles
    scripts/folder-cycles.py --check    the cycles only; exits 1 when there is one
"""
import os
import re
import sys
from collections import defaultdict

ROOT = os.path.dirname(os.path.dirname(os.path.abspath(__file__)))
SPLIT = {"Core", "UI"}  # folders whose sub-folders are folders of their own
SKIP = {".git", "build", "data", "docs", "scripts", "cmake"}
SOURCE = re.compile(r"\.(h|hpp|cpp|cc|c|in)$")
INCLUDE = re.compile(r'^\s*#\s*include\s+"([^"]+)"', re.M)


def folder_of(path):
    parts = path.split("/")
    if parts[0] in SPLIT and len(parts) > 2:
        return parts[0] + "/" + parts[1]
    return parts[0] if len(parts) > 1 else "."


def sources():
    for top in sorted(os.listdir(ROOT)):
        if top in SKIP or top.startswith(".") or not os.path.isdir(os.path.join(ROOT, top)):
            continue
        for base, dirs, files in os.walk(os.path.join(ROOT, top)):
            dirs[:] = sorted(d for d in dirs if not d.startswith("."))
            for name in sorted(files):
                if SOURCE.search(name):
                    yield os.path.relpath(os.path.join(base, name), ROOT)


def resolver(files):
    by_name = defaultdict(list)
    for f in files:
        by_name[os.path.basename(f)].append(f)
    known = set(files)

    def resolve(includer, target):
        for candidate in (os.path.join(os.path.dirname(includer), target), target, os.path.join("Core", target)):
            candidate = os.path.normpath(candidate)
            if candidate in known:
                return candidate
        matches = [f for f in by_name[os.path.basename(target)] if f == target or f.endswith("/" + target)]
        if len(matches) > 1:  # the same name in several folders: the includer's own folder first
            own = [f for f in matches if folder_of(f) == folder_of(includer)]
            matches = own or matches
        return matches[0] if len(matches) == 1 else None

    return resolve


def edges():
    files = list(sources())
    resolve = resolver(files)
    found = defaultdict(list)  # (from, to) -> [(includer, included)]
    for f in files:
        with open(os.path.join(ROOT, f), encoding="utf-8", errors="replace") as text:
            for target in INCLUDE.findall(text.read()):
                included = resolve(f, target)
                if included and folder_of(included) != folder_of(f):
                    found[(folder_of(f), folder_of(included))].append((f, included))
    return found


def strongly_connected(nodes, graph):
    index, low, stack, on_stack, groups = {}, {}, [], set(), []

    def visit(node):
        index[node] = low[node] = len(index)
        stack.append(node)
        on_stack.add(node)
        for nxt in graph[node]:
            if nxt not in index:
                visit(nxt)
                low[node] = min(low[node], low[nxt])
            elif nxt in on_stack:
                low[node] = min(low[node], index[nxt])
        if low[node] == index[node]:
            group = []
            while True:
                top = stack.pop()
                on_stack.discard(top)
                group.append(top)
                if top == node:
                    break
            if len(group) > 1:
                groups.append(sorted(group))

    for node in sorted(nodes):
        if node not in index:
            visit(node)
    return groups


def main():
    check = "--check" in sys.argv[1:]
    found = edges()
    graph = defaultdict(set)
    for a, b in found:
        graph[a].add(b)
    nodes = {n for edge in found for n in edge}
    if not check:
        print("Include edges between folders (count, one example):")
        for (a, b), uses in sorted(found.items()):
            print(f"  {a} -> {b}  ({len(uses)}; {uses[0][0]} includes {uses[0][1]})")
    cycles = strongly_connected(nodes, graph)
    if not cycles:
        print("No cycles between folders.")
        return 0
    for group in cycles:
        print("Cycle among " + ", ".join(group) + ":")
        for (a, b), uses in sorted(found.items()):
            if a in group and b in group:
                print(f"  {a} -> {b}: " + ", ".join(f"{f} includes {i}" for f, i in uses[:3])
                      + (f" (+{len(uses) - 3})" if len(uses) > 3 else ""))
    return 1 if check else 0


if __name__ == "__main__":
    sys.exit(main())
