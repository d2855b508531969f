#!/usr/bin/env python3
"""Writes a server file with many WEXA array controllers and drives, for benchmarks.

    generate_server.py --controllers N --drives M [--logical-drives K] [--arrays A] [--name NAME]
                       [-o FILE]

Each controller sits on a PCI bus and slot of its own, carries M drives (16 targets per bus, so
up to 128 with the large drive maps) and K RAID 0 logical drives in A arrays (default 1) of 4
drives each, taken from its first drives; the logical drives fill the arrays in turn, an equal
share each (the last may hold fewer), so their numbers run in array order. Serial numbers are unique across the server. Without -o the file goes to
standard output.
"""
import argparse
import json
import sys

TARGETS_PER_BUS = 16
MAX_BUSES = 8
MAX_CONTROLLERS = 32
MAX_LOGICAL_DRIVES = 32
DRIVES_PER_ARRAY = 4
BLOCKS_PER_DRIVE = 71132000


def controller(number, drives, logical_drives, arrays=1):
    buses = max(1, (drives + TARGETS_PER_BUS - 1) // TARGETS_PER_BUS)
    addresses = [(d // TARGETS_PER_BUS, d % TARGETS_PER_BUS) for d in range(drives)]
    groups = [[list(a) for a in addresses[k * DRIVES_PER_ARRAY: (k + 1) * DRIVES_PER_ARRAY]]
              for k in range(arrays)]
    groups = [g for g in groups if g]
    per_drive = 1024000
    per_array = max(1, -(-logical_drives // max(1, len(groups))))
    return {
        "number": number,
        "bus": 3 + 2 * number,
        "devfn": 0,
        "slot": 1 + number,
        "vendor": "0x0E11",
        "device": "0xB060",
        "subsystem_vendor": "0x7A3D",
        "subsystem_id": "0x409A",
        "serial": "P5635%04dGEN%02d" % (number, number),
        "chassis": "Internal Bay %d" % number,
        "buses": buses,
        "large_maps": True,
        "drives": [
            {"bus": b, "target": t, "serial": "3GN%02d%02d%02d0000" % (number, b, t),
             "blocks": BLOCKS_PER_DRIVE}
            for b, t in addresses
        ],
        "logical_drives": [
            {"number": n, "raid": 0, "members": groups[n // per_array], "spares": [],
             "blocks_per_drive": per_drive, "start": (n % per_array) * per_drive}
            for n in range(logical_drives if groups else 0)
        ],
    }


def server(controllers, drives, logical_drives, name, arrays=1):
    return {
        "name": name,
        "description": "%d WEXA array controllers with %d drives each" % (controllers, drives),
        "wexa": {"controllers": [controller(n, drives, logical_drives, arrays)
                                 for n in range(controllers)]},
    }


def main():
    p = argparse.ArgumentParser(description=__doc__.splitlines()[0])
    p.add_argument("--controllers", type=int, required=True)
    p.add_argument("--drives", type=int, required=True, help="drives per controller")
    p.add_argument("--logical-drives", type=int, default=1, help="logical drives per controller")
    p.add_argument("--arrays", type=int, default=1, help="arrays the logical drives share")
    p.add_argument("--name", default=None)
    p.add_argument("-o", "--output", default=None)
    a = p.parse_args()
    if not 1 <= a.controllers <= MAX_CONTROLLERS:
        p.error("--controllers takes 1 to %d" % MAX_CONTROLLERS)
    if not 0 <= a.drives <= TARGETS_PER_BUS * MAX_BUSES:
        p.error("--drives takes 0 to %d" % (TARGETS_PER_BUS * MAX_BUSES))
    if not 0 <= a.logical_drives <= MAX_LOGICAL_DRIVES:
        p.error("--logical-drives takes 0 to %d" % MAX_LOGICAL_DRIVES)
    if not 1 <= a.arrays <= MAX_LOGICAL_DRIVES:
        p.error("--arrays takes 1 to %d" % MAX_LOGICAL_DRIVES)
    name = a.name or "wexa-%dx%d" % (a.controllers, a.drives)
    text = json.dumps(server(a.controllers, a.drives, a.logical_drives, name, a.arrays),
                      indent=1) + "\n"
    if a.output:
        with open(a.output, "w") as f:
            f.write(text)
    else:
        sys.stdout.write(text)


if __name__ == "__main__":
    main()
