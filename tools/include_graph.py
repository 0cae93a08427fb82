#!/usr/bin/env python3
"""The include graph of src/ and LIB/: the folders and their arrows, and every circle.

A module is a header and its source file (NAME.h with NAME.cpp). A module that includes another
depends on it; a circle is a chain of modules that comes back to where it started. Folders depend
on one another through their modules' includes; a folder that depends on itself through another
folder is a circle too.

    python3 tools/include_graph.py          # prints the folders' arrows, then any circle
    python3 tools/include_graph.py --check  # the same, and exits 1 when there is a circle
    python3 tools/include_graph.py --check --except fill
                                            # a circle of modules all in fill is told, not failed

Headers are included by their bare name (every folder is an include folder), so a name that two
folders hold is ambiguous and reported as such.
"""
import pathlib
import re
import sys

ROOT = pathlib.Path(__file__).resolve().parent.parent
FOLDERS = [ROOT / "LIB"] + sorted(p for p in (ROOT / "src").iterdir() if p.is_dir())
INCLUDE = re.compile(r'^\s*#\s*include\s+"([^"]+)"', re.MULTILINE)


def modules():
    """{module (folder/name): (folder name, [files])}, and the header names two folders hold."""
    found, header_folders = {}, {}
    for folder in FOLDERS:
        for path in sorted(folder.glob("*")):
            if path.suffix not in (".h", ".cpp"):
                continue
            if path.suffix == ".h":
                header_folders.setdefault(path.name, set()).add(folder.name)
            found.setdefault(f"{folder.name}/{path.stem}", (folder.name, []))[1].append(path)
    return found, {name for name, folders in header_folders.items() if len(folders) > 1}


def module_arrows(found):
    """{module: set of modules it includes}, a module's own header left out."""
    headers = {}
    for name, (_, paths) in found.items():
        for path in paths:
            if path.suffix == ".h":
                headers[path.name] = name
    arrows = {}
    for name, (_, paths) in found.items():
        targets = set()
        for path in paths:
            for included in INCLUDE.findall(path.read_text(errors="replace")):
                target = headers.get(pathlib.PurePath(included).name)
                if target is not None and target != name:
                    targets.add(target)
        arrows[name] = targets
    return arrows


def circles(arrows):
    """The strongly connected groups of more than one node (Tarjan's algorithm, iteratively)."""
    index, low, on_stack, stack, groups = {}, {}, set(), [], []
    counter = 0
    for start in sorted(arrows):
        if start in index:
            continue
        work = [(start, iter(sorted(arrows[start])))]
        index[start] = low[start] = counter
        counter += 1
        stack.append(start)
        on_stack.add(start)
        while work:
            node, children = work[-1]
            child = next(children, None)
            if child is not None:
                if child not in index:
                    index[child] = low[child] = counter
                    counter += 1
                    stack.append(child)
                    on_stack.add(child)
                    work.append((child, iter(sorted(arrows.get(child, ())))))
                elif child in on_stack:
                    low[node] = min(low[node], index[child])
                continue
            work.pop()
            if work:
                low[work[-1][0]] = min(low[work[-1][0]], low[node])
            if low[node] == index[node]:
                group = []
                while True:
                    member = stack.pop()
                    on_stack.discard(member)
                    group.append(member)
                    if member == node:
                        break
                if len(group) > 1:
                    groups.append(sorted(group))
    return groups


def main():
    found, clashes = modules()
    arrows = module_arrows(found)
    folder_of = {name: folder for name, (folder, _) in found.items()}
    folder_arrows = {}
    for name, targets in arrows.items():
        for target in targets:
            if folder_of[name] != folder_of[target]:
                folder_arrows.setdefault(folder_of[name], set()).add(folder_of[target])
    print("folders and their arrows:")
    for folder in sorted({f.name for f in FOLDERS}):
        print(f"  {folder} -> {', '.join(sorted(folder_arrows.get(folder, ()))) or '(nothing)'}")
    module_circles = circles(arrows)
    folder_circles = circles({f: folder_arrows.get(f, set()) for f in folder_of.values()})
    for group in module_circles:
        print("circle of modules: " + " <-> ".join(group))
    for group in folder_circles:
        print("circle of folders: " + " <-> ".join(group))
    for name in sorted(clashes):
        print(f"header name in two folders: {name}")
    args = sys.argv[1:]
    excepted = {args[k + 1] for k in range(len(args) - 1) if args[k] == "--except"}
    failing = [g for g in module_circles if not {folder_of[m] for m in g} <= excepted]
    bad = failing or folder_circles or clashes
    if not (module_circles or folder_circles or clashes):
        print("no circle")
    return 1 if bad and "--check" in args else 0


if __name__ == "__main__":
    sys.exit(main())
