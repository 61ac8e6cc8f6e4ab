#!/usr/bin/env python3
"""Checks the order in which the libraries may use one another.

The order is the list DUNEL_FOLDERS of the top CMakeLists.txt, one folder per
library, visual folders marked ":V". A file of a library may include headers
of its own folder and of folders before it in that list; a non-visual
library includes no visual folder. testing/ and bench/ may use anything;
only a library's tests and fuzz programs use testing/. The files of one
library do not include each other in a circle (a unit is a header and its
source of the same name).

The links of each dunel_library() call say what the library uses: its DEPS
are exactly the libraries whose headers its own files include, in the same
order as above. Its TEST_DEPS and FUZZ_DEPS stay at or below the library:
a library before it (one its tests include), or a support target of
testing/ whose own links stay there, except the fixtures named in
FIXTURES_ABOVE.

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
# Support targets of testing/ that tests of libraries below their own links
# may use, and why: the tests then run against what the program itself
# builds, and nothing else may assemble these.
FIXTURES_ABOVE = {
    # A main tab made by the program's composition root with the program's
    # start-up registrations, the one builder of a tab.
    "dunel_tabfixture",
    # Firmware packages and controller images made by the package classes
    # and writers themselves.
    "dunel_firmwarepack",
}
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


def check_includes(folders, errors):
    rank = {name: i for i, (name, _) in enumerate(folders)}
    visual = {name: v for name, v in folders}
    for name, is_visual in folders:
        for file in sources(name):
            rel = f"{name}/{file}"
            is_test = is_test_file(file)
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


def is_test_file(file):
    return file.endswith(("_test.cpp", "_fuzz.cpp"))


def unit(file):
    return os.path.splitext(file)[0]


def check_cycles(folders, errors):
    for name, _ in folders:
        edges = {}
        for file in sources(name):
            if is_test_file(file):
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


def used_folders(name, folders, tests):
    """The folders, other than its own, whose headers the files of a
    library include: its tests and fuzz programs (also through the headers
    of testing/ they include), or the rest."""
    used, seen = set(), set()

    def scan(path):
        for include in INCLUDE.findall(read(path)):
            target = owner(include, folders)
            if target == "testing" and tests and include not in seen and os.path.exists(os.path.join(ROOT, include)):
                seen.add(include)
                scan(os.path.join(ROOT, include))
            elif target and target != name and target not in FREE_FOLDERS:
                used.add(target)

    lists = link_lists(os.path.join(ROOT, name, "CMakeLists.txt")) or {"EXCLUDE": []}
    for file in sources(name):
        # A file left out of the library (the program's entry) is no part of it.
        if is_test_file(file) == tests and file not in lists["EXCLUDE"]:
            scan(os.path.join(ROOT, name, file))
    return used


def link_lists(path):
    """The words after DEPS, TEST_DEPS and FUZZ_DEPS of the dunel_library()
    call in a CMakeLists.txt; None without such a call."""
    m = re.search(r"dunel_library\(\s*(\w+)(.*?)\)", read(path), re.S)
    if not m:
        return None
    lists = {"DEPS": [], "TEST_DEPS": [], "FUZZ_DEPS": [], "EXCLUDE": []}
    kind = None
    for w in m.group(2).split():
        if w == "VISUAL":
            kind = None
        elif w in lists:
            kind = w
        elif kind:
            lists[kind].append(w)
    return lists


def testing_levels(rank, visual):
    """The support targets of testing/: for each, the highest library it
    links (through other support targets too; -1 for none) and whether it
    links a visual one."""
    text = read(os.path.join(ROOT, "testing", "CMakeLists.txt"))
    targets = set(re.findall(r"add_library\(\s*(\w+)", text))
    links = {t: set() for t in targets}
    for target, words in re.findall(r"target_link_libraries\(\s*(\w+)(.*?)\)", text, re.S):
        if target in links:
            links[target].update(w for w in words.split() if w not in ("PUBLIC", "PRIVATE", "INTERFACE"))
    levels = {}

    def level(t, seen=()):
        if t not in levels:
            high, vis = -1, False
            for w in links[t]:
                if w in rank:
                    high, vis = max(high, rank[w]), vis or visual[w]
                elif w in links and w not in seen:
                    h, v = level(w, seen + (t,))
                    high, vis = max(high, h), vis or v
            levels[t] = (high, vis)
        return levels[t]

    for t in targets:
        level(t)
    return levels


def check_deps(folders, errors):
    libraries = [(name.replace("/", "_"), name) for name, _ in folders]
    rank = {lib: i for i, (lib, _) in enumerate(libraries)}
    visual = {name.replace("/", "_"): v for name, v in folders}
    folder_of = {lib: name for lib, name in libraries}
    support = testing_levels(rank, visual)
    for lib, name in libraries:
        path = os.path.join(ROOT, name, "CMakeLists.txt")
        if not os.path.exists(path):
            continue
        lists = link_lists(path)
        if lists is None:
            continue
        where = f"{name}/CMakeLists.txt"
        for w in lists["DEPS"]:
            if w not in rank:
                continue
            if rank[w] >= rank[lib]:
                errors.append(f"{where}: links {w}, which does not come before {lib}")
            elif visual[w] and not visual[lib]:
                errors.append(f"{where}: the non-visual {lib} links the visual {w}")
        used = used_folders(name, folders, tests=False)
        declared = {folder_of[w] for w in lists["DEPS"] if w in rank}
        for folder in sorted(declared - used):
            errors.append(f"{where}: links {folder.replace('/', '_')}, whose headers no file of {lib} includes")
        for folder in sorted(used - declared):
            errors.append(f"{where}: {lib} includes headers of {folder} but does not link {folder.replace('/', '_')}")
        tests_use = used_folders(name, folders, tests=True)
        for kind in ("TEST_DEPS", "FUZZ_DEPS"):
            for w in lists[kind]:
                if w in rank:
                    if rank[w] > rank[lib]:
                        errors.append(f"{where}: {kind} links {w}, which comes after {lib}")
                    elif visual[w] and not visual[lib]:
                        errors.append(f"{where}: {kind} of the non-visual {lib} links the visual {w}")
                    elif folder_of[w] not in tests_use and folder_of[w] != name:
                        errors.append(f"{where}: {kind} links {w}, whose headers no test of {lib} includes")
                elif w in support:
                    high, vis = support[w]
                    if vis and not visual[lib]:
                        errors.append(f"{where}: {kind} of the non-visual {lib} links {w}, which links a visual library")
                    elif high > rank[lib] and w not in FIXTURES_ABOVE:
                        errors.append(f"{where}: {kind} links {w}, which links {libraries[high][0]}, after {lib}")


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
