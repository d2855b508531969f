#!/usr/bin/env python3
"""Writes the seed corpora of the driver-core fuzz targets (zasm_nodes, zmhp_node): the node
commands the cores' tests make, each with a well-formed request whose addresses point into the
caller's memory window (fuzz/targets/caller_memory.h).

    python3 fuzz/make_core_seeds.py
"""
import os
import struct

BASE = 0x10000000
here = os.path.dirname(os.path.abspath(__file__))


def write(target, name, data):
    d = os.path.join(here, "corpus", target)
    os.makedirs(d, exist_ok=True)
    with open(os.path.join(d, name), "wb") as f:
        f.write(data)


# ---- zasm_nodes: node byte (0 event, 1 data table, 2 ROM, 3 ASR, 4 ECC, 5 shutdown manager,
# 6 machine check), the command, then the caller's memory.
def zasm(name, node, cmd, memory=b""):
    write("zasm_nodes", name, bytes([node]) + struct.pack("<I", cmd) + memory)


def dt_item(length, item, index=0, sub=0, arg0=0, arg1=0, data=b""):
    # ZasmDtRequest: length, item, index, sub-index, two arguments, 2 reserved, 4 padding, the
    # reply address (the reply at +64 of the window).
    req = struct.pack("<IHBBBB2x4xQ", length, item, index, sub, arg0, arg1, BASE + 64)
    return req.ljust(64, b"\0") + data


for item, length in [(51, 3), (52, 11), (151, 5), (156, 136), (158, 5), (252, 48), (252, 4), (254, 6),
                     (254, 1), (352, 47), (352, 1), (352, 44), (451, 3), (456, 13), (756, 259),
                     (1351, 39), (1500, 3), (1503, 5), (1700, 100), (1707, 56), (1902, 13),
                     (2001, 4), (2002, 4), (4101, 16)]:
    zasm(f"dt45-{item}-{length}", 1, 0x45, dt_item(length, item))
zasm("dt45-1504", 1, 0x45, dt_item(32, 1504, data=struct.pack("<8I", 0x0604, 0, 0, 0, 0, 0, 0, 0)))
zasm("dt45-3001-read", 1, 0x45, dt_item(1, 3001, 0, 0x90, 0, 3))
zasm("dt45-index255", 1, 0x45, dt_item(13, 356, 255))
for item, sub in [(1351, 1), (352, 1), (153, 2), (756, 1)]:
    req = struct.pack("<HHIBBBB4x", item, 1025, 0, 1, sub, 0, 0)
    zasm(f"dt46-{item}", 1, 0x46, req.ljust(1043, b"\0"))
# 0x47: operation 1, the record's address (+32): sensor 0, new value 0x80.
zasm("dt47", 1, 0x47, struct.pack("<I4xQ", 1, BASE + 32).ljust(32, b"\0") + struct.pack("<HBB", 0, 0x80, 0))

# Event node: the 16-byte header and a record (class 2, code 4, severity 3).
def event(op, total=16 + 40, number=0, argument=0, reclen=40):
    rec = struct.pack("<HIBBHH6s6sI", reclen, 0, 1, 3, 2, 4, b"\0" * 6, b"\0" * 6, 0)
    return struct.pack("<IIII", total, op, argument, number) + rec.ljust(reclen, b"\0")


for op in range(1, 8):
    zasm(f"evt51-op{op}", 0, 0x51, event(op, number=1, argument=6))
zasm("evt51-long", 0, 0x51, event(1, total=284, reclen=284))
for cmd in (0x50, 0x53, 0x55):
    zasm(f"evt{cmd:x}", 0, cmd, b"\0" * 16)


# ROM node: six slots (value, buffer flag, length), EFLAGS; EDI a 64-byte buffer at +128.
def rom(eax, edi_buffer=False):
    slots = [struct.pack("<IBI", eax, 0, 0)] + [struct.pack("<IBI", 0, 0, 0)] * 3
    slots.append(struct.pack("<IBI", BASE + 128, 1, 64) if edi_buffer else struct.pack("<IBI", 0, 0, 0))
    slots.append(struct.pack("<IBI", 0, 0, 0))
    return (b"".join(slots) + struct.pack("<I5x", 0)).ljust(128, b"\0") + b"\0" * 64


for cmd in (0x4501, 0x4502, 0x4503):
    zasm(f"rom{cmd:x}", 2, cmd, rom(0))
zasm("rom-kvt", 2, 0x4505, rom(0x0604))
zasm("rom-evt", 2, 0x4506, rom(0xD8A4, True))
zasm("rom-int15", 2, 0x4507, rom(0xE8A4, True))
for cmd in (2, 3, 4, 5, 6, 7, 8, 18, 19):
    zasm(f"asr{cmd}", 3, cmd, b"\0" * 16)
for node, cmd in [(4, 20), (4, 21), (5, 0x33), (5, 0x36), (5, 0x22), (6, 3)]:
    zasm(f"node{node}-{cmd:x}", node, cmd, b"\0" * 8)


# ---- zmhp_node: the command, then the caller's memory.
def zmhp(name, cmd, memory=b""):
    write("zmhp_node", name, struct.pack("<I", cmd) + memory)


for cmd, op, flags in [(1, 1, 0), (2, 1, 1), (3, 1, 2), (3, 2, 0), (4, 1, 0)]:
    zmhp(f"opflags{cmd}-{op}", cmd, struct.pack("<II", op, flags))
for function, block, offset, length in [(0, 0, 0, 4), (1, 0, 0x40, 16), (0, 1, 0, 64)]:
    header = struct.pack("<5I", block, function, offset, length, 0)
    zmhp(f"read{function}-{block}-{offset}", 5, header + b"\0" * length)
    zmhp(f"write{function}-{block}-{offset}", 6, header + b"\x5a" * length)
for cmd in (7, 8):
    zmhp(f"lever{cmd}", cmd, struct.pack("<II", 1, 0))
zmhp("inject", 9, struct.pack("<IIIB3xI", 1, 1, 0, 0x5A, 0))
zmhp("address", 10, struct.pack("<QI", 0x100000, 0))
for cmd in (20, 21):
    zmhp(f"nop{cmd}", cmd, b"\0" * 8)
for record, cart, dimm in [(1700, 0, 0), (1701, 0, 0), (1702, 1, 0), (1705, 1, 0), (1706, 1, 1),
                           (1707, 1, 1), (1708, 0, 0), (1709, 0, 0), (1710, 0, 0)]:
    req = struct.pack("<HH4xBB6xH", record, 1025, cart, dimm, 0)
    zmhp(f"info{record}", 0x721E0, req.ljust(1043, b"\0"))
zmhp("info-short", 0x721E0, struct.pack("<HH4xBB6xH", 1706, 3, 1, 1, 0).ljust(1043, b"\0"))
zmhp("sbe-get", 0x5A525609, struct.pack("<I", 0))
zmhp("sbe-set", 0x5A52560A, struct.pack("<I", 10))
