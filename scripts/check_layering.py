#!/usr/bin/env python3
"""Checks that every #include "..." stays inside the layering the components declare.

usage: check_layering.py SOURCE_ROOT COMPONENTS_JSON

COMPONENTS_JSON is what zlv_component() writes into the build tree (build/components.json). A file
belongs to the component whose folder is the longest prefix of its path; an included header to the
component whose folder is the longest prefix of its path from the source root (generated headers
under build/generated/<folder> are included as "<folder>/..." and so belong to <folder>). A header
named without a folder is first looked up beside the including file, as the compiler does.

A component may include its own headers and those of the components it declares (DEPENDS or
PRIVATE_DEPENDS), and through those the ones they declare publicly (DEPENDS), as CMake passes them
on. Files under a component's tests/ and fuzz/ folders may also include testsupport. Includes of
anything outside every component (Qt, system headers, moc output) are not checked.

Prints the declared dependencies, one line per component, then one line per violation:
    file:line: <component> includes <header> of <component> which it does not declare
and exits with 1 when there is any.
"""

import json
import os
import re
import sys

SOURCE_SUFFIXES = (".c", ".cc", ".cpp", ".cxx", ".h", ".hh", ".hpp", ".h.in")
TEST_FOLDERS = ("tests", "fuzz")
TEST_SUPPORT = "testsupport"
INCLUDE = re.compile(r'^\s*#\s*include\s*"([^"]+)"')

# Known violations that are being removed. Each entry is (file, header): the check fails once the
# include is gone, until the entry is deleted. Add none without an issue that removes it.
ALLOWED = set()


def owner(path, folders):
    """The component whose folder is the longest prefix of path, or None."""
    best = None
    for folder in folders:
        if path == folder or path.startswith(folder + "/"):
            if best is None or len(folder) > len(best):
                best = folder
    return best


def reachable(component, components):
    """Components that `component` may include: itself, what it declares, and the public
    declarations of those, transitively."""
    seen = {component}
    todo = list(components[component]["depends"]) + list(components[component]["private_depends"])
    while todo:
        c = todo.pop()
        if c in seen:
            continue
        seen.add(c)
        todo.extend(components[c]["depends"])
    return seen


def header_path(root, including, header):
    """The included header's path from the source root."""
    if "/" not in header or header.startswith("./") or header.startswith("../"):
        beside = os.path.normpath(os.path.join(os.path.dirname(including), header))
        if os.path.isfile(os.path.join(root, beside)) and not beside.startswith(".."):
            return beside
    return os.path.normpath(header)


def sources(root, folder):
    for dirpath, dirnames, filenames in os.walk(os.path.join(root, folder)):
        dirnames[:] = sorted(d for d in dirnames if not d.startswith("."))
        for name in sorted(filenames):
            if name.endswith(SOURCE_SUFFIXES):
                yield os.path.relpath(os.path.join(dirpath, name), root)


def main(argv):
    if len(argv) != 3:
        sys.stderr.write(__doc__)
        return 2
    root, index = argv[1], argv[2]
    with open(index, encoding="utf-8") as f:
        components = {c["folder"]: c for c in json.load(f)}
    folders = list(components)

    for folder in folders:
        c = components[folder]
        declared = list(c["depends"]) + ["%s (private)" % d for d in c["private_depends"]]
        print(folder + (" -> " + ", ".join(declared) if declared else ""))

    allowed = {c: reachable(c, components) for c in folders}
    support = reachable(TEST_SUPPORT, components) if TEST_SUPPORT in components else set()
    violations = 0
    used = set()
    for folder in folders:
        for path in sources(root, folder):
            component = owner(path, folders)
            if component != folder:
                continue  # a nested component's file, checked under its own folder
            inside = path[len(folder) + 1:].split("/", 1)[0]
            may_use = allowed[component] | (support if inside in TEST_FOLDERS else set())
            with open(os.path.join(root, path), encoding="utf-8", errors="replace") as f:
                for number, line in enumerate(f, 1):
                    m = INCLUDE.match(line)
                    if not m:
                        continue
                    header = header_path(root, path, m.group(1))
                    target = owner(header, folders)
                    if target is None or target in may_use:
                        continue
                    if (path, header) in ALLOWED:
                        used.add((path, header))
                        continue
                    print("%s:%d: %s includes %s of %s which it does not declare"
                          % (path, number, component, header, target))
                    violations += 1
    for path, header in sorted(ALLOWED - used):
        if os.path.isfile(os.path.join(root, path)):
            print("%s: includes %s no more: delete it from ALLOWED in %s" % (path, header, os.path.basename(argv[0])))
            violations += 1
    return 1 if violations else 0


if __name__ == "__main__":
    sys.exit(main(sys.argv))
