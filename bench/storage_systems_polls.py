#!/usr/bin/env python3
"""Runs one storage-system agent and measures the CPU of each of its poll cycles.

    storage_systems_polls.py --registry DIR --kind arrayctl|fibrearray --polls N
                             [--idle-ms G] [--trigger CMD --trigger-every K] -- AGENT ARGS...

The helper of bench/storage_systems.sh (not a test). It watches the agent's registry directory
with inotify before it starts the agent, so the first poll is seen too. Every poll writes the
agent's MIB object ("misc"); a poll ends when, after such a write, the agent waits in its frame
for the next poll (rt_sigsuspend or msgrcv in /proc/PID/syscall) and has used no CPU for G ms
(default 5). Both agents arm the timer of the next poll when a poll ends, so polls never run
into each other. The CPU of a poll is the agent's run time (all its threads, from
/proc/PID/task/*/schedstat, in nanoseconds) plus its waited-for children's user + system time
between two poll ends; the first poll's also holds the start-up from exec.

Kinds of poll:
  arrayctl:   poll 1 is the discovery; cycles 2, 3 and every fourth refresh every controller;
              the others are plain.
  fibrearray: poll 1 is the discovery; a poll that removes registry files is a rebuild of the
              list (made by --trigger, a controller event run after every K-th poll); the others
              are plain.
Prints one line per kind (polls, median, min, max CPU in ms) and the files written by plain polls
besides the MIB object.
"""
import argparse
import ctypes
import os
import signal
import statistics
import struct
import subprocess
import sys
import time

IN_CLOSE_WRITE = 0x00000008
IN_DELETE = 0x00000200
IN_NONBLOCK = 0o4000

libc = ctypes.CDLL(None, use_errno=True)
HZ = os.sysconf("SC_CLK_TCK")


# The system calls in which the agent's frame waits for its next poll: rt_sigsuspend (no peer
# manager), msgrcv (its mail from the peer manager), pause.
WAITING = {"130", "70", "34"}


def waiting(pid):
    """Whether the agent's main thread waits in the frame between polls."""
    try:
        with open("/proc/%d/syscall" % pid) as f:
            return f.read().split(" ", 1)[0].strip() in WAITING
    except (FileNotFoundError, ProcessLookupError, PermissionError):
        return False


def cpu_ns(pid):
    """Run time of every thread of pid plus its waited-for children's CPU, in nanoseconds."""
    total = 0
    try:
        for tid in os.listdir("/proc/%d/task" % pid):
            try:
                with open("/proc/%d/task/%s/schedstat" % (pid, tid)) as f:
                    total += int(f.read().split()[0])
            except (FileNotFoundError, ProcessLookupError):
                pass
        with open("/proc/%d/stat" % pid) as f:
            fields = f.read().rsplit(")", 1)[1].split()
        # After the command: state is field 3; cutime and cstime are fields 16 and 17.
        total += (int(fields[13]) + int(fields[14])) * 1_000_000_000 // HZ
    except (FileNotFoundError, ProcessLookupError):
        return None
    return total


class Watch:
    def __init__(self, directory):
        self.fd = libc.inotify_init1(IN_NONBLOCK)
        if self.fd < 0:
            raise OSError(ctypes.get_errno(), "inotify_init1")
        wd = libc.inotify_add_watch(self.fd, directory.encode(), IN_CLOSE_WRITE | IN_DELETE)
        if wd < 0:
            raise OSError(ctypes.get_errno(), "inotify_add_watch " + directory)

    def events(self):
        """(mask, name) of every event since the last call."""
        out = []
        while True:
            try:
                data = os.read(self.fd, 65536)
            except BlockingIOError:
                return out
            i = 0
            while i + 16 <= len(data):
                _, mask, _, length = struct.unpack_from("iIII", data, i)
                name = data[i + 16:i + 16 + length].split(b"\0", 1)[0].decode()
                out.append((mask, name))
                i += 16 + length


def main():
    p = argparse.ArgumentParser()
    p.add_argument("--registry", required=True, help="the agent's registry directory")
    p.add_argument("--kind", choices=("arrayctl", "fibrearray"), required=True)
    p.add_argument("--polls", type=int, required=True, help="poll cycles to measure")
    p.add_argument("--idle-ms", type=float, default=5.0)
    p.add_argument("--timeout", type=float, default=600.0)
    p.add_argument("--trigger", default=None, help="shell-free command (split on blanks) run after polls")
    p.add_argument("--trigger-every", type=int, default=4)
    p.add_argument("--label", default="agent")
    p.add_argument("--log", default=os.devnull, help="the agent's output")
    p.add_argument("agent", nargs=argparse.REMAINDER)
    a = p.parse_args()
    argv = a.agent[1:] if a.agent and a.agent[0] == "--" else a.agent
    os.makedirs(a.registry, exist_ok=True)
    watch = Watch(a.registry)
    log = open(a.log, "w")
    child = subprocess.Popen(argv, stdout=log, stderr=subprocess.STDOUT)
    pid = child.pid
    idle_ns = int(a.idle_ms * 1_000_000)
    # (cpu ns, wall s from leaving the wait to the last CPU use, misc writes, deletions, written
    # names)
    polls = []
    last_cpu = cpu_ns(pid) or 0
    last_change = time.monotonic_ns()
    boundary_cpu = 0
    pending = deletions = 0
    started = time.monotonic_ns()  # of the poll under way: when the agent left its wait
    written = set()
    deadline = time.monotonic() + a.timeout
    try:
        while len(polls) < a.polls + 1 and time.monotonic() < deadline:
            if child.poll() is not None:
                sys.exit("%s ended early (status %s); see %s" % (a.label, child.returncode, a.log))
            events = watch.events()
            idle = waiting(pid)
            if not idle and started is None:
                started = time.monotonic_ns()
            for mask, name in events:
                if mask & IN_DELETE:
                    deletions += 1
                elif name == "misc":
                    pending += 1
                else:
                    written.add(name)
            now_cpu = cpu_ns(pid)
            now = time.monotonic_ns()
            if now_cpu is None:
                continue
            if now_cpu != last_cpu:
                last_cpu, last_change = now_cpu, now
            if pending and now - last_change >= idle_ns and idle:
                busy = (last_change - started) / 1e9 if started else 0.0
                polls.append((now_cpu - boundary_cpu, busy, pending, deletions, written))
                boundary_cpu = now_cpu
                pending = deletions = 0
                started = None
                written = set()
                if a.trigger and len(polls) > 1 and (len(polls) - 1) % a.trigger_every == 0:
                    subprocess.run(a.trigger.split(), stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL,
                                   check=False)
            time.sleep(0.0005)
    finally:
        child.send_signal(signal.SIGTERM)
        try:
            child.wait(timeout=30)
        except subprocess.TimeoutExpired:
            child.kill()
            child.wait()
    if len(polls) < a.polls + 1:
        sys.exit("%s: only %d polls seen in %.0f s" % (a.label, len(polls), a.timeout))

    if os.environ.get("ZRV_BENCH_VERBOSE"):
        for n, (cpu, wall, misc, dels, names) in enumerate(polls, start=1):
            print("%s poll %d: CPU %.2f ms, wall %.0f ms, MIB object written %d times, %d removed, %d written"
                  % (a.label, n, cpu / 1e6, wall * 1e3, misc, dels, len(names)))
    kinds = {"discovery": [], "refresh": [], "plain": []}
    busy = {"discovery": [], "refresh": [], "plain": []}
    plain_written = {}
    for n, (cpu, wall, _, dels, names) in enumerate(polls, start=1):
        if n == 1:
            kind = "discovery"
        elif a.kind == "arrayctl":
            kind = "refresh" if n <= 3 or n % 4 == 0 else "plain"
        else:
            kind = "refresh" if dels else "plain"
        kinds[kind].append(cpu / 1e6)
        busy[kind].append(wall * 1e3)
        if kind == "plain":
            for name in names:
                plain_written[name] = plain_written.get(name, 0) + 1
    for kind, values in kinds.items():
        if not values:
            print("%s %-9s polls: none" % (a.label, kind))
            continue
        print("%s %-9s polls: %3d  CPU per poll median %8.2f ms  (min %.2f, max %.2f; wall %.0f ms)" % (
            a.label, kind, len(values), statistics.median(values), min(values), max(values),
            statistics.median(busy[kind])))
    plains = len(kinds["plain"])
    if plain_written:
        shown = sorted(plain_written.items(), key=lambda kv: -kv[1])
        print("%s: objects written by plain polls (of %d): %s%s" % (
            a.label, plains, ", ".join("%s x%d" % kv for kv in shown[:8]), " ..." if len(shown) > 8 else ""))
    else:
        print("%s: plain polls wrote only the MIB object" % a.label)


if __name__ == "__main__":
    main()
