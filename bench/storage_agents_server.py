#!/usr/bin/env python3
"""Writes the simulated server of the storage agents' benchmarks (not a test).

    storage_agents_server.py FILE ADAPTERS [--ide]

ADAPTERS SCSI adapters (Symbios 53c875) of 15 disks each (ids 0-6 and 8-15); with --ide also the
two IDE controllers and 8 IDE disks.
"""
import json
import sys


def main():
    if len(sys.argv) < 3:
        sys.exit(__doc__)
    adapters = []
    for a in range(int(sys.argv[2])):
        disks = [{"type": "disk", "id": i if i < 7 else i + 1, "vendor": "ZORVAN", "product": "BD07287B4C",
                  "rev": "B22D", "serial": "3KQ%02d%02d" % (a, i), "blocks": 142264000, "rpm": 15000}
                 for i in range(15)]
        adapters.append({"bus": 2 + a, "device": 4, "function": 0, "slot": 3 + a, "vendor": "0x1000",
                         "device_id": "0x000F", "io_base": "0x%x" % (0x2000 + 0x100 * a), "driver": "sym53c8xx",
                         "host": a, "name": "SCSI storage controller: Symbios Logic 53c875", "devices": disks})
    server = {"name": "benchmark server", "zrvci": {}, "scsi": {"adapters": adapters}}
    if "--ide" in sys.argv[3:]:
        drives = [{"name": "hd" + c, "media": "disk", "model": "ZORVAN ATA 80GB", "serial": "5JV%s" % c,
                   "firmware": "3.06", "sectors": 156301488, "udma": 5, "smart": True,
                   "attributes": [[1, 100, 6], [5, 100, 36], [9, 95, 0]]} for c in "abcdefgh"]
        server["ide"] = {"controllers": [{"bus": 0, "device": 31, "function": 1, "subsystem_id": "0x005D",
                                          "name": "IDE interface: Zorvan Integrated IDE Controller"},
                                         {"bus": 0, "device": 31, "function": 2, "subsystem_id": "0x0045",
                                          "name": "IDE interface: Zorvan ATA/100 IDE Controller"}],
                         "drives": drives}
    with open(sys.argv[1], "w") as f:
        json.dump(server, f)


if __name__ == "__main__":
    main()
