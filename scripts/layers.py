#!/usr/bin/env python3
"""Checks that every include keeps to the floors of the rooms it joins.

A room's program sources may include their own room and the rooms below it, never one above, nor
one beside it on the same floor. Tests, test support and the bench and fuzz rooms may reach any
room: they put the floors together. Every include form counts: "x.h", "../x.h" and <x.h> alike,
each resolved to the file the compiler would find.

Two checks, each a test:

    python3 scripts/layers.py arraytool   # the array tool's rooms (arraytool_layering)
    python3 scripts/layers.py rooms       # the repository's top rooms (repository_layering)
    python3 scripts/layers.py             # both
    python3 scripts/layers.py --root DIR  # a tree other than this one

Each prints its faults and exits 1 if there is one.

The array tool: its floors are the folders of the add_subdirectory list in arraytool/CMakeLists.txt,
in that order, bottom first, so the build and the check cannot disagree. The model's command layer
(model/commands) is a floor of its own under the base and the rest of the model. Includes of the
tool's own headers are written from the arraytool/ root ("services/request.h"); the model alone
still writes includes of its own folders from arraytool/model/ ("drives/physical_drive.h") or
from beside the source.

The top rooms: the floors of the product below, and the simulated server beside them. No product
room includes the simulator's rooms (the simulator, its device models, the user-space glue and the
driver cores that run inside it); a device's record layouts and opcodes, which both sides need, are
in common/. The driver cores include common/ alone.
"""
import os
import re
import subprocess
import sys

REPO = os.path.dirname(os.path.dirname(os.path.abspath(__file__)))
TOOL = os.path.join(REPO, "arraytool")


def set_root(root):
    global REPO, TOOL
    REPO = os.path.abspath(root)
    TOOL = os.path.join(REPO, "arraytool")

SOURCE = (".c", ".cpp", ".h", ".hpp", ".def", ".inc")
INCLUDE = re.compile(r'^[ \t]*#[ \t]*include[ \t]*([<"])([^>"\n]+)[>"]', re.M)

# The product's top rooms, bottom first. A room is a folder; the longest matching prefix names it.
PRODUCT_FLOORS = [
    ["common"],
    ["chanclient", "platform/imgr", "platform/transport", "webserver", "agentlib/data"],
    ["devaccess", "plugins", "agentlib/lib"],
    ["agentlib/peer"],
    ["agentlib/snmpmaster", "agents/common", "agents/main"],
    ["arraytool", "agents/arrayctl", "agents/eventd", "agents/ide", "agents/nic", "agents/scsi",
     "webagent", "deploy", "platform/foundation", "platform/syslog"],
    ["agents/fibrearray"],
]
# The simulated server, bottom first, standing on common/ and, for the channel's shared rings,
# on the channel client's ring layout.
SIMULATOR_FLOORS = [
    ["drivers/health", "drivers/memhotplug"],
    ["platform/glue"],
    ["platform/sim"],
]
SIMULATOR_ALSO_USES = {"common", "chanclient"}
# Folders that put the floors together: anything may be included from them.
OPEN_ROOMS = ("bench", "fuzz", "scripts")


def tracked_sources():
    if os.path.exists(os.path.join(REPO, ".git")):
        names = subprocess.check_output(["git", "-C", REPO, "ls-files"], text=True).split("\n")
    else:
        names = [os.path.relpath(os.path.join(d, n), REPO) for d, _, ns in os.walk(REPO) for n in ns]
    return sorted(n for n in names if n.endswith(SOURCE) and os.path.exists(os.path.join(REPO, n)))


def includes(path):
    with open(os.path.join(REPO, path), encoding="utf-8", errors="replace") as f:
        text = f.read()
    for m in INCLUDE.finditer(text):
        yield text.count("\n", 0, m.start()) + 1, m.group(1), m.group(2)


def is_test(path):
    return "/tests/" in "/" + path or "/testing/" in "/" + path


# ---------------------------------------------------------------------------------------------
# The array tool


def tool_floors():
    with open(os.path.join(TOOL, "CMakeLists.txt"), encoding="utf-8") as f:
        m = re.search(r"foreach\(dir IN ITEMS ([^)]*)\)", f.read())
    return m.group(1).split()


def tool_room(rel, floors):
    """The floor a path under arraytool/ stands on: the longest floor folder that holds it."""
    best = None
    for floor in floors:
        if rel == floor or rel.startswith(floor + "/"):
            if best is None or len(floor) > len(best):
                best = floor
    return best


def resolve_in_tool(path, quote, name):
    """The file under arraytool/ an include of `path` reaches, as the compiler's search would find
    it (beside the source for quotes, then the tool's root and the model's folder), or None."""
    here = os.path.dirname(os.path.join(REPO, path))
    search = ([here] if quote == '"' else []) + [TOOL, os.path.join(TOOL, "model")]
    for folder in search:
        found = os.path.normpath(os.path.join(folder, name))
        if os.path.isfile(found):
            return os.path.relpath(found, TOOL) if found.startswith(TOOL + "/") else None
    return None


def tool_faults():
    floors = tool_floors()
    for path in tracked_sources():
        if not path.startswith("arraytool/"):
            continue
        rel = path[len("arraytool/"):]
        room = tool_room(rel, floors)
        if room is None:
            continue
        for line, quote, name in includes(path):
            reached = resolve_in_tool(path, quote, name)
            if reached is None:
                continue
            where = "%s:%d" % (path, line)
            spelled = '%s%s%s' % (quote, name, ">" if quote == "<" else '"')
            target = tool_room(reached, floors)
            if target is None:
                yield '%s: %s is in no room of the array tool' % (where, spelled)
                continue
            if not is_test(rel) and floors.index(target) > floors.index(room):
                yield '%s: room %s includes %s of %s, a room above it' % (where, room, spelled, target)
            if not is_test(rel) and is_test(reached):
                yield '%s: %s is test support, not for the program' % (where, spelled)
            # The spelling: from the arraytool/ root, in quotes; the model's own sources may write
            # the model's other folders from arraytool/model/.
            from_model = room == "model" and target == "model" and reached in (
                os.path.normpath(os.path.join("model", name)),
                os.path.normpath(os.path.join(os.path.dirname(rel), name)))
            if quote != '"' or "/../" in "/" + name or (name != reached and not from_model):
                yield '%s: %s is an array tool header: write it "%s"' % (where, spelled, reached)


# ---------------------------------------------------------------------------------------------
# The repository's top rooms

ALL_FLOORS = [(f, "product", i) for i, floor in enumerate(PRODUCT_FLOORS) for f in floor] + \
             [(f, "simulator", i) for i, floor in enumerate(SIMULATOR_FLOORS) for f in floor]


def top_room(path):
    best = None
    for folder, side, level in ALL_FLOORS:
        if path == folder or path.startswith(folder + "/"):
            if best is None or len(folder) > len(best[0]):
                best = (folder, side, level)
    return best


def resolver(sources):
    by_tail = {}
    for s in sources:
        parts = s.split("/")
        for i in range(len(parts)):
            by_tail.setdefault("/".join(parts[i:]), []).append(s)

    def resolve(path, quote, name):
        if quote == '"':
            beside = os.path.normpath(os.path.join(os.path.dirname(path), name))
            if beside in by_tail.get(os.path.basename(beside), []) and os.path.isfile(os.path.join(REPO, beside)):
                return beside
        found = by_tail.get(os.path.normpath(name), [])
        if len(found) > 1:
            # A name used twice: the compiler finds the one of the including room's folders.
            room = top_room(path)
            near = [f for f in found if room and top_room(f) == room] or \
                   [f for f in found if f.split("/")[0] == path.split("/")[0]]
            found = near or found
        return found[0] if found else None

    return resolve


def may_include(source_room, target_room):
    (s_folder, s_side, s_level), (t_folder, t_side, t_level) = source_room, target_room
    if s_folder == t_folder:
        return True
    if s_side == t_side:
        return t_level < s_level
    # The simulated server stands on common/ (and the channel's ring layout); the product never
    # stands on the simulated server.
    return s_side == "simulator" and t_folder in SIMULATOR_ALSO_USES


def room_faults():
    sources = tracked_sources()
    resolve = resolver(sources)
    for path in sources:
        if path.split("/")[0] in OPEN_ROOMS or is_test(path):
            continue
        room = top_room(path)
        if room is None:
            yield "%s: in no room of the repository (add its folder to scripts/layers.py)" % path
            continue
        for line, quote, name in includes(path):
            reached = resolve(path, quote, name)
            if reached is None:
                continue
            target = top_room(reached)
            where = "%s:%d" % (path, line)
            if is_test(reached):
                yield '%s: "%s" is test support, not for the program' % (where, name)
            elif target is None:
                yield '%s: "%s" is in no room of the repository' % (where, name)
            elif not may_include(room, target):
                side = "the simulated server's " if target[1] == "simulator" and room[1] == "product" else ""
                yield '%s: %s includes "%s" of %s%s, which it may not stand on' % (
                    where, room[0], name, side, target[0])


def main(argv):
    args = argv[1:]
    if args[:1] == ["--root"] and len(args) >= 2:
        set_root(args[1])
        args = args[2:]
    which = args or ["arraytool", "rooms"]
    total = 0
    for name in which:
        if name == "arraytool":
            found = list(tool_faults())
            summary = "array tool's layers (bottom first: %s)" % ", ".join(tool_floors())
        elif name == "rooms":
            found = list(room_faults())
            summary = "repository's top rooms"
        else:
            print("usage: layers.py [arraytool] [rooms]")
            return 2
        for fault in found:
            print(fault)
        if found:
            print("%d include(s) break the %s" % (len(found), summary))
        total += len(found)
    return 1 if total else 0


if __name__ == "__main__":
    sys.exit(main(sys.argv))
