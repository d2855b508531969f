#!/usr/bin/env python3
"""Checks the array tool's rooms against their layer order.

Every room (a folder under arraytool/) sits on a floor; a room's sources may include their own
room and the rooms below it, never one above. Includes of the tool's own headers are written from
the arraytool/ root ("services/request.h"), so the room an include reaches is its first folder and
an include that only resolves through some room's include folder counts as a fault too (the model
alone still writes its own includes from its own folder). The tests of a room (its tests/ folder)
may reach any room: they put the layers together.

    python3 arraytool/layers.py          # prints each fault, exits 1 if there is one
"""
import os
import re
import sys

# Bottom first. The base uses the model's signature byte alone. The page templates (html/) hold no
# sources of the program.
FLOORS = ["model", "base", "services", "pages", "replicator", "dialog", "app"]
# Rooms whose sources write includes of their own room from the room's folder.
OWN_FOLDER = {"model"}
SOURCE = (".c", ".cpp", ".h", ".hpp", ".def", ".inc")
INCLUDE = re.compile(r'^\s*#\s*include\s+"([^"]+)"', re.M)

ROOT = os.path.dirname(os.path.abspath(__file__))


def sources():
    for room in FLOORS + ["html"]:
        for folder, _, names in os.walk(os.path.join(ROOT, room)):
            for name in sorted(names):
                if name.endswith(SOURCE):
                    path = os.path.join(folder, name)
                    yield room, os.path.relpath(path, ROOT)


def faults():
    for room, path in sources():
        in_tests = "/tests/" in "/" + path
        with open(os.path.join(ROOT, path), encoding="utf-8", errors="replace") as f:
            text = f.read()
        for line, name in ((text.count("\n", 0, m.start()) + 1, m.group(1))
                           for m in INCLUDE.finditer(text)):
            where = "arraytool/%s:%d" % (path, line)
            if room in OWN_FOLDER and (os.path.exists(os.path.join(ROOT, os.path.dirname(path), name)) or
                                       os.path.exists(os.path.join(ROOT, room, name))):
                continue
            if os.path.exists(os.path.join(ROOT, name)) and name.split("/")[0] in FLOORS + ["html"]:
                reached = name.split("/")[0]
                if not in_tests and room in FLOORS and reached in FLOORS and \
                        FLOORS.index(reached) > FLOORS.index(room):
                    yield '%s: room %s includes "%s" of %s, a room above it' % (where, room, name, reached)
                if not in_tests and "/tests/" in "/" + name:
                    yield '%s: "%s" is test support, not for the program' % (where, name)
                continue
            beside = os.path.join(ROOT, os.path.dirname(path), name)
            through = [r for r in FLOORS if os.path.exists(os.path.join(ROOT, r, name))]
            if os.path.exists(beside) or through:
                yield '%s: "%s" is an array tool header: write it from the arraytool/ root' % (where, name)


def main():
    found = list(faults())
    for fault in found:
        print(fault)
    if found:
        print("%d include(s) break the array tool's layers (bottom first: %s)" % (len(found), ", ".join(FLOORS)))
        return 1
    return 0


if __name__ == "__main__":
    sys.exit(main())
