#!/usr/bin/env python3
"""Checks that the source folders are the architecture.

Each folder under tsl/ builds one library (with its subfolders). A source file may include
only headers of its own target and of the targets that target links, directly or through
their links, as the CMakeLists.txt files say. Inside tsl/ui the layers go one way: the window
may include the panels and the kit, the panels the kit, the kit neither.

Usage: check_layout.py [SOURCE_ROOT]. Prints one line per fault and exits 1 if there is any.
"""
import os
import re
import sys

ROOT = os.path.abspath(sys.argv[1] if len(sys.argv) > 1 else os.path.join(os.path.dirname(__file__), ".."))
CHECKED = "tsl"
SCANNED = ("platform", "tsl")
# Inside one folder: subfolders in layer order, the lowest first.
LAYERS = ["tsl/ui", "tsl/ui/panels", "tsl/ui/window"]

COMMAND = re.compile(r"\b(add_library|add_executable|target_sources|target_link_libraries)\(([^)]*)\)", re.S)
INCLUDE = re.compile(r'^\s*#\s*include\s+"([^"]+)"', re.M)
KEYWORDS = {"STATIC", "SHARED", "MODULE", "OBJECT", "PUBLIC", "PRIVATE", "INTERFACE"}


def read(path):
    with open(path, encoding="utf-8", errors="surrogateescape") as f:
        return f.read()


def parse():
    """file -> target, target -> folder, target -> linked targets, library names."""
    target_of, folder_of, links, libraries = {}, {}, {}, set()
    for top in SCANNED:
        for dirpath, _, files in os.walk(os.path.join(ROOT, top)):
            if "CMakeLists.txt" not in files:
                continue
            folder = os.path.relpath(dirpath, ROOT)
            text = re.sub(r"#[^\n]*", "", read(os.path.join(dirpath, "CMakeLists.txt")))
            for command, body in COMMAND.findall(text):
                words = [w for w in body.split() if w not in KEYWORDS]
                name, rest = words[0], words[1:]
                if command == "target_link_libraries":
                    links.setdefault(name, set()).update(rest)
                    continue
                if command != "target_sources":
                    folder_of[name] = folder
                    if command == "add_library":
                        libraries.add(name)
                for source in rest:
                    if "$" not in source:
                        path = os.path.normpath(os.path.join(folder, source))
                        target_of[path] = name
                        if path.endswith(".in"):  # a header that configure_file writes
                            target_of[path[:-3]] = name
    return target_of, folder_of, links, libraries


def main():
    target_of, folder_of, links, libraries = parse()
    faults = []

    built_from = {}
    for name in libraries:
        if folder_of[name].startswith(CHECKED + "/"):
            built_from.setdefault(folder_of[name], []).append(name)
    for folder, names in sorted(built_from.items()):
        if len(names) > 1:
            faults.append(f"{folder}: builds several libraries: {', '.join(sorted(names))}")

    def reachable(name):
        seen, todo = set(), [name]
        while todo:
            current = todo.pop()
            if current not in seen:
                seen.add(current)
                todo.extend(links.get(current, ()))
        return seen

    def layer(path):
        matches = [i for i, f in enumerate(LAYERS) if path == f or path.startswith(f + "/")]
        return max(matches) if matches else None

    for dirpath, _, files in os.walk(os.path.join(ROOT, CHECKED)):
        for file in sorted(files):
            if not file.endswith((".h", ".cpp")):
                continue
            rel = os.path.relpath(os.path.join(dirpath, file), ROOT)
            mine = target_of.get(rel)
            if mine is None:
                faults.append(f"{rel}: not a source of any target")
                continue
            if not (os.path.dirname(rel) + "/").startswith(folder_of[mine] + "/"):
                faults.append(f"{rel}: built by {mine}, whose folder is {folder_of[mine]}")
            allowed = reachable(mine)
            for header in INCLUDE.findall(read(os.path.join(ROOT, rel))):
                if "/" not in header:
                    header = os.path.join(os.path.dirname(rel), header)
                theirs = target_of.get(os.path.normpath(header))
                if theirs is None:
                    if header.split("/")[0] in SCANNED:
                        faults.append(f"{rel}: includes {header}, which no target lists")
                    continue
                if theirs not in allowed:
                    faults.append(f"{rel}: includes {header} of {theirs}, which {mine} does not link")
                elif theirs == mine:
                    here, there = layer(os.path.dirname(rel)), layer(os.path.dirname(header))
                    if here is not None and there is not None and there > here:
                        faults.append(f"{rel}: includes {header} from a layer above its own")
    for fault in faults:
        print(fault)
    return 1 if faults else 0


if __name__ == "__main__":
    sys.exit(main())
