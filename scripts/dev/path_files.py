# gdb script (run by path_files.sh): which of the project's source files are on the call stacks
# while one request runs, from breakpoints on landmarks of its path.
#
# Settings come from the environment:
#   PF_ROOT       the source tree; only files under it count (given relative to it)
#   PF_LANDMARKS  ";"-separated landmarks: a location ("hwio_ioctl", "file.cpp:Name") or
#                 "file:PATH" for every function of a source file
#   PF_READER     ";"-separated landmarks among them whose first stack is the chain a reader follows
#                 (entry to working copy, entry to device); default: every landmark
#   PF_WINDOW     optional: a function; only landmarks hit during one of its calls count, each call a
#                 record of its own
#   PF_PICK       optional: the record reported is the first in which this landmark ran
#   PF_ATTACH     set for a process gdb attached to: it is left (detached) once one window (or, without
#                 one, the landmark hits) saw every reader landmark
#   PF_OUT        where the result goes (JSON)
import json
import os
import re

import gdb

ROOT = os.path.realpath(os.environ["PF_ROOT"]) + "/"
LANDMARKS = [x for x in os.environ.get("PF_LANDMARKS", "").split(";") if x]
READER = [x for x in os.environ.get("PF_READER", "").split(";") if x] or LANDMARKS
WINDOW = os.environ.get("PF_WINDOW", "")
PICK = os.environ.get("PF_PICK", "")
OUT = os.environ["PF_OUT"]
TOP = set(os.listdir(ROOT))

gdb.execute("set pagination off")
gdb.execute("set confirm off")
gdb.execute("set breakpoint pending on")
gdb.execute("set print thread-events off")
gdb.execute("set detach-on-fork on")
gdb.execute("set follow-fork-mode parent")


def project_file(frame):
    try:
        sal = frame.find_sal()
    except gdb.error:
        return None
    if sal is None or sal.symtab is None:
        return None
    path = os.path.realpath(sal.symtab.fullname())
    outside.add(path)
    # An object the compiler cache took from another checkout names that checkout's files: the
    # file is the part of the path that names a file of this tree, from a top directory on.
    parts = path.split("/")
    for i in range(1, len(parts)):
        if parts[i] in TOP and not parts[i].startswith("build"):
            rel = "/".join(parts[i:])
            if os.path.isfile(ROOT + rel):
                return rel
    return None


def stack_files():
    files = []
    frame = gdb.newest_frame()
    while frame is not None:
        name = project_file(frame)
        if name and name not in files:
            files.append(name)
        try:
            frame = frame.older()
        except gdb.error:
            break
    # Entry first, as a reader goes.
    return list(reversed(files))


class Record:
    def __init__(self):
        self.stacks = set()
        self.by_landmark = {}
        self.reader = {}
        self.hits = 0
        self.picked = False

    def add(self, landmark, files):
        self.hits += 1
        self.stacks.update(files)
        self.by_landmark.setdefault(landmark, set()).update(files)
        if landmark in READER and landmark not in self.reader:
            self.reader[landmark] = files
        if PICK and landmark == PICK:
            self.picked = True

    def as_json(self):
        chain = []
        for landmark in READER:
            for f in self.reader.get(landmark, []):
                if f not in chain:
                    chain.append(f)
        return {
            "hits": self.hits,
            "stack_files": sorted(self.stacks),
            "reader_chain": chain,
            "reader_stacks": self.reader,
            "by_landmark": {k: sorted(v) for k, v in self.by_landmark.items()},
        }


outside = set()
records = []
current = [None if WINDOW else Record()]
if not WINDOW:
    records.append(current[0])
state = {"hits": 0, "done": False}


def write_out():
    chosen = None
    for r in records:
        if (r.picked if PICK else complete(r)):
            chosen = r
            break
    # Without one, the record that came nearest (reported as incomplete).
    partial = chosen is None and not PICK and any(r.hits for r in records)
    if partial:
        chosen = max(records, key=lambda r: (len(r.reader), r.hits))
    with open(OUT, "w") as out:
        json.dump({"records": len(records), "result": chosen.as_json() if chosen else None, "complete": not partial,
                   "all": sorted(outside)}, out, indent=1)


def complete(record):
    return all(landmark in record.reader for landmark in READER)


class WindowEnd(gdb.FinishBreakpoint):
    def stop(self):
        record = current[0]
        current[0] = None
        if os.environ.get("PF_ATTACH") and record is not None and record.hits:
            write_out()
        # An attached process is left as soon as one window saw every reader landmark.
        if os.environ.get("PF_ATTACH") and record is not None and complete(record):
            state["done"] = True
            return True
        return False

    def out_of_scope(self):
        current[0] = None


def open_record():
    """Starts a record for the window the program stopped in, closed when that frame returns."""
    current[0] = Record()
    records.append(current[0])
    try:
        WindowEnd(gdb.newest_frame(), internal=True)
    except (ValueError, gdb.error):
        pass


class WindowStart(gdb.Breakpoint):
    def stop(self):
        # Once the record to report is closed, nothing more is needed.
        if (state["done"] or PICK and any(r.picked for r in records)) and current[0] is None:
            return False
        open_record()
        return False


class Landmark(gdb.Breakpoint):
    def __init__(self, spec, name):
        super().__init__(spec, internal=True)
        self.landmark = name

    def stop(self):
        record = current[0]
        if record is None:
            return False
        record.add(self.landmark, stack_files())
        state["hits"] += 1
        if not WINDOW and os.environ.get("PF_ATTACH") and complete(record):
            state["done"] = True
            return True
        return False


def locations(regex, source_suffix=""):
    """file:line of every function whose name matches `regex` and that has debugging information."""
    text = gdb.execute("info functions -q -n %s" % regex, to_string=True)
    found = []
    source = None
    for line in text.splitlines():
        if line.startswith("File "):
            source = line[5:].rstrip(":")
            continue
        m = re.match(r"^(\d+):\s", line)
        if m and source and source.endswith(source_suffix):
            loc = "-source %s -line %s" % (source, m.group(1))
            if loc not in found:
                found.append(loc)
    return found


def set_landmarks():
    for spec in LANDMARKS:
        if spec.startswith("file:"):
            for loc in locations(".", spec[5:]):
                Landmark(loc, spec)
        elif spec.startswith("fn:"):
            for loc in locations(spec[3:]):
                Landmark(loc, spec)
        else:
            Landmark(spec, spec)


class FirstWindow(gdb.Breakpoint):
    """Stops once, at the first call of the window, when every library is loaded."""

    def stop(self):
        self.enabled = False
        return True


exited = {"yes": False}
gdb.events.exited.connect(lambda event: exited.update(yes=True))


def main():
    if os.environ.get("PF_ATTACH"):
        set_landmarks()
        if WINDOW:
            WindowStart(WINDOW, internal=True)
        while not exited["yes"] and not state["done"]:
            gdb.execute("continue")
        write_out()
        gdb.execute("detach")
        return
    first = FirstWindow(WINDOW, internal=True)
    gdb.execute("run")
    set_landmarks()
    WindowStart(WINDOW, internal=True)
    # The first window's own start: the breakpoints above take it from the next stop on.
    open_record()
    while not exited["yes"]:
        try:
            gdb.execute("continue")
        except gdb.error:
            break
    write_out()


main()
