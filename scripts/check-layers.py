#!/usr/bin/env python3
"""Checks the order in which the libraries may use one another.

The order is the list DUNEL_FOLDERS of the top CMakeLists.txt, one folder per
library, visual folders marked ":V". A file of a library may include headers
of its own folder and of folders before it in that list; a non-visual
library includes no visual folder. testing/ and bench/ may use anything, and
a library's tests and fuzz programs may use testing/ as well. The files of
one library do not include each other in a circle (a unit is a header and
its source of the same name). The DEPS of each dunel_library() call follow
the same order.

Prints every breach and exits with 1 when there is one.
"""

import os
import re
import sys

ROOT = os.path.dirname(os.path.dirname(os.path.abspath(__file__)))
# Circles known and not yet broken, reported as a notice instead of a
# breach (as "<folder>: include circle a -> b -> a"). Remove an entry once
# its circle is gone; a circle not listed here fails the check.
KNOWN_CIRCLES = set()
FREE_FOLDERS = ("testing", "bench")
GENERATED = {"dunel_version.h"}
INCLUDE = re.compile(r'^\s*#\s*include\s*"([^"]+)"', re.M)


def read(path):
    with open(path, encoding="utf-8") as f:
        return f.read()


def folder_list():
    text = read(os.path.join(ROOT, "CMakeLists.txt"))
    m = re.search(r"set\(DUNEL_FOLDERS\s+(.*?)\)", text, re.S)
    if not m:
        sys.exit("check-layers: DUNEL_FOLDERS not found in CMakeLists.txt")
    folders = []
    for entry in m.group(1).split():
        visual = entry.endswith(":V")
        folders.append((entry[:-2] if visual else entry, visual))
    return folders


def sources(folder):
    path = os.path.join(ROOT, folder)
    if not os.path.isdir(path):
        return []
    return sorted(n for n in os.listdir(path) if n.endswith((".h", ".cpp")) and os.path.isfile(os.path.join(path, n)))


def owner(include, folders):
    """The folder of an included path: the longest folder it lies in."""
    best = None
    for name, _ in folders + [(f, False) for f in FREE_FOLDERS]:
        if include.startswith(name + "/") and "/" not in include[len(name) + 1:]:
            if best is None or len(name) > len(best):
                best = name
    return best


def test_support(folders):
    """Headers of the libraries that only tests (or other such headers)
    include: they are test support and may use testing/ as tests do."""
    includers = {}
    for name, _ in folders:
        for file in sources(name):
            for include in INCLUDE.findall(read(os.path.join(ROOT, name, file))):
                if "/" not in include:
                    include = f"{name}/{include}"
                includers.setdefault(include, set()).add(f"{name}/{file}")
    support = set()
    changed = True
    while changed:
        changed = False
        for header, users in includers.items():
            if header in support or not header.endswith(".h"):
                continue
            if all(u.endswith(("_test.cpp", "_fuzz.cpp")) or u in support for u in users):
                support.add(header)
                changed = True
    return support


def check_includes(folders, errors):
    rank = {name: i for i, (name, _) in enumerate(folders)}
    visual = {name: v for name, v in folders}
    support = test_support(folders)
    for name, is_visual in folders:
        for file in sources(name):
            rel = f"{name}/{file}"
            is_test = file.endswith(("_test.cpp", "_fuzz.cpp")) or rel in support
            for include in INCLUDE.findall(read(os.path.join(ROOT, rel))):
                if include in GENERATED:
                    continue
                if "/" not in include and os.path.exists(os.path.join(ROOT, name, include)):
                    include = f"{name}/{include}"
                target = owner(include, folders)
                if target is None or not os.path.exists(os.path.join(ROOT, include)):
                    errors.append(f"{rel}: includes \"{include}\", which is no header of a library")
                elif target in FREE_FOLDERS:
                    if not is_test:
                        errors.append(f"{rel}: includes \"{include}\"; only tests use {target}/")
                elif rank[target] > rank[name]:
                    errors.append(f"{rel}: includes \"{include}\" of {target}, which comes after {name}")
                elif visual[target] and not is_visual:
                    errors.append(f"{rel}: includes \"{include}\" of the visual {target} in the non-visual {name}")


def unit(file):
    return os.path.splitext(file)[0]


def check_cycles(folders, errors):
    for name, _ in folders:
        edges = {}
        for file in sources(name):
            if file.endswith(("_test.cpp", "_fuzz.cpp")):
                continue
            targets = edges.setdefault(unit(file), set())
            for include in INCLUDE.findall(read(os.path.join(ROOT, name, file))):
                if include.startswith(name + "/") and "/" not in include[len(name) + 1:]:
                    include = include[len(name) + 1:]
                elif "/" in include:
                    continue
                if include.endswith(".h") and unit(include) != unit(file):
                    targets.add(unit(include))
        # Depth-first search; a grey unit met again closes a circle.
        state, stack = {}, []

        def visit(u):
            state[u] = "grey"
            stack.append(u)
            for v in sorted(edges.get(u, ())):
                if state.get(v) == "grey":
                    circle = stack[stack.index(v):] + [v]
                    text = f"{name}: include circle " + " -> ".join(circle)
                    if text in KNOWN_CIRCLES:
                        print(f"Known, not yet broken: {text}")
                    else:
                        errors.append(text)
                elif v not in state:
                    visit(v)
            stack.pop()
            state[u] = "black"

        for u in sorted(edges):
            if u not in state:
                visit(u)


def check_deps(folders, errors):
    libraries = [(name.replace("/", "_"), name) for name, _ in folders]
    rank = {lib: i for i, (lib, _) in enumerate(libraries)}
    visual = {name.replace("/", "_"): v for name, v in folders}
    for lib, name in libraries:
        path = os.path.join(ROOT, name, "CMakeLists.txt")
        if not os.path.exists(path):
            continue
        m = re.search(r"dunel_library\(\s*(\w+)(.*?)\)", read(path), re.S)
        if not m:
            continue
        words = m.group(2).split()
        kind = None
        for w in words:
            if w in ("VISUAL", "EXCLUDE", "DEPS", "TEST_DEPS", "FUZZ_DEPS"):
                kind = w
                continue
            if kind != "DEPS" or w not in rank:
                continue
            if rank[w] >= rank[lib]:
                errors.append(f"{name}/CMakeLists.txt: links {w}, which does not come before {lib}")
            elif visual[w] and not visual[lib]:
                errors.append(f"{name}/CMakeLists.txt: the non-visual {lib} links the visual {w}")


def main():
    folders = folder_list()
    errors = []
    check_includes(folders, errors)
    check_cycles(folders, errors)
    check_deps(folders, errors)
    for e in errors:
        print(e)
    if errors:
        print(f"Layering check failed: {len(errors)} breach(es) of the library order")
        return 1
    print(f"Layering check passed: {len(folders)} folders in order")
    return 0


if __name__ == "__main__":
    sys.exit(main())
