"""Every name in cmake/test_order/costs.cmake is an entry of the build's ctest: ctest ignores a cost
whose name no entry has, so a renamed test would silently lose its place at the front."""
import json
import re
import subprocess
import sys

source, build = sys.argv[1], sys.argv[2]
costs = open(f"{source}/cmake/test_order/costs.cmake").read()
listed = [quoted or bare for quoted, bare in
          re.findall(r'^  (?:"([^"]+)"|(\S+)) \d+$', costs, re.MULTILINE)]
shown = subprocess.run(["ctest", "--test-dir", build, "--show-only=json-v1"], check=True,
                       capture_output=True, text=True).stdout
entries = {test["name"]: test for test in json.loads(shown)["tests"]}
missing = [name for name in listed if name not in entries]
uncosted = [name for name in listed if name in entries and not any(
    p["name"] == "COST" for p in entries[name].get("properties", []))]
if not listed or missing or uncosted:
    print(f"{len(listed)} names in costs.cmake")
    for name in missing:
        print(f"FAILED: no entry is named {name!r}")
    for name in uncosted:
        print(f"FAILED: the entry {name!r} has no COST")
    sys.exit(1)
print(f"each of the {len(listed)} names in costs.cmake is an entry with its COST")
