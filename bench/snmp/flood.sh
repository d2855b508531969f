#!/usr/bin/env bash
# zmaX flood benchmark, one command: builds the normal build of what it needs and runs it.
#   bash bench/snmp/flood.sh          (as root, the flood comes from sockets of another user)
#   ZRV_BENCH_FLOOD_SENDERS=4 bash bench/snmp/flood.sh
# Walks of tree 3 and GETs through snmpd + zma.so + the storage peer manager against snmpd's own
# subtree of similar size and ifDescr.1, quiet and while processes flood the zmaX base port with
# registrations and answers; prints the objects walked, time per object, GET p50 and failures, and
# last the ratios flooded/quiet of each side. Not a test: CI never runs it.
set -euo pipefail
source "$(dirname "$0")/../../scripts/env.sh"
cd "$repo_root"
bash scripts/install-deps.sh >/dev/null
cmake --preset default >/dev/null
cmake --build --preset default -j 4 --target zrvsnmpbench >/dev/null
pin=()
[ -n "${ZRV_BENCH_CPUS:-}" ] && pin=(taskset -c "$ZRV_BENCH_CPUS")
ZRV_BENCH_FLOOD=1 "${pin[@]}" build/bin/zrvsnmpbench
