#!/usr/bin/env bash
# SNMP benchmark, one command: builds the normal build of what it needs and runs it.
#   bash bench/snmp/run.sh
#   ZRV_BENCH_CPUS=4-7 bash bench/snmp/run.sh   (pins everything, both sides alike, to those processors)
# Prints per-object walk times and GET latency through snmpd + zma.so + the storage peer manager
# against snmpd's own subtrees, the empty-registry walk, and the deployment request/answer time
# against a raw pipe round trip; the ratios come last.
set -euo pipefail
source "$(dirname "$0")/../../scripts/env.sh"
cd "$repo_root"
bash scripts/install-deps.sh >/dev/null
cmake --preset default >/dev/null
cmake --build --preset default -j 4 --target zrvsnmpbench zrvdeploybench >/dev/null
pin=()
[ -n "${ZRV_BENCH_CPUS:-}" ] && pin=(taskset -c "$ZRV_BENCH_CPUS")
"${pin[@]}" build/bin/zrvsnmpbench
"${pin[@]}" build/bin/zrvdeploybench
