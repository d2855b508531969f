#!/usr/bin/env bash
# SNMP through the whole suite, one command (never a test):
#   bash bench/snmp/suite.sh [rounds]
# Makes the normal build, then for default.json and wexa-8x64-32ld.json starts the suite as the demo
# does (zrvsim, snmpd with zma.so, the peer managers and the agents; no web servers) and measures the
# enterprise tree against a subtree of snmpd's own mib-2 in the same snmpd: GET p50/p99 (and the
# least a GET through the link can take: snmpd's own plus one bare round trip to a process), getnext and
# GETBULK(10) walks in process, snmpwalk and snmpbulkwalk, and the CPU per object of each process;
# quiet, then with a busy process on each of the servers' processors. The ratios of both servers
# come last.
#
# The servers run on ZRV_BENCH_SERVER_CPUS and the client on ZRV_BENCH_CLIENT_CPUS (taskset lists;
# by default the first half of the processors and the one after them; unpinned on fewer than four).
# The load goes on the servers' processors (every processor when unpinned). Temporary files go under
# TMPDIR. ZRV_BENCH_BUILD_DIR names a build tree to run from instead of making the normal build (a
# copy of an earlier build's bin, lib, hosttree, simpath and share folders measures a change before
# and after on the same machine). ZRV_BENCH_ONLY=get or bulk measures only the GETs or the GETBULK walks,
# and ZRV_BENCH_SETTLE the seconds the tree's count must hold still first (45).
set -euo pipefail
source "$(dirname "$0")/../../scripts/env.sh"
cd "$repo_root"
rounds="${1:-5}"
build="${ZRV_BENCH_BUILD_DIR:-$repo_root/build}"
if [ -z "${ZRV_BENCH_BUILD_DIR:-}" ]; then
  bash scripts/install-deps.sh >/dev/null
  cmake --preset default >/dev/null
  cmake --build --preset default -j "${ZRV_BENCH_JOBS:-3}" --target zrv_programs zrvsnmpsuitebench >/dev/null
fi

cpus=$(nproc)
if [ -z "${ZRV_BENCH_SERVER_CPUS:-}" ] && [ "$cpus" -ge 4 ]; then
  ZRV_BENCH_SERVER_CPUS="0-$((cpus / 2 - 1))"
  ZRV_BENCH_CLIENT_CPUS="${ZRV_BENCH_CLIENT_CPUS:-$((cpus / 2))}"
fi
server_pin=()
client_pin=()
load_cpus="0-$((cpus - 1))"
if [ -n "${ZRV_BENCH_SERVER_CPUS:-}" ]; then
  server_pin=(taskset -c "$ZRV_BENCH_SERVER_CPUS")
  load_cpus="$ZRV_BENCH_SERVER_CPUS"
fi
[ -z "${ZRV_BENCH_CLIENT_CPUS:-}" ] || client_pin=(taskset -c "$ZRV_BENCH_CLIENT_CPUS")
echo "servers on ${ZRV_BENCH_SERVER_CPUS:-any processor}, client on ${ZRV_BENCH_CLIENT_CPUS:-any processor}, load on $load_cpus"

work=$(mktemp -d "${TMPDIR:-/tmp}/zrv-snmp-suite.XXXXXX")
root=""
cleanup() {
  if [ -n "$root" ]; then bash scripts/demo.sh stop "$root" > /dev/null 2>&1 || true; fi
  rm -rf "$work"
}
trap cleanup EXIT
trap 'exit 130' INT TERM
results="$work/results.tsv"

for server in default.json wexa-8x64-32ld.json; do
  root="$work/${server%.json}"
  mkdir -p "$root"
  if ! ZRV_DEMO_BUILD_DIR="$build" ZRV_DEMO_SERVER="$repo_root/platform/sim/servers/$server" ZRV_DEMO_WEB=no \
    "${server_pin[@]}" bash scripts/demo.sh "$root" > "$work/demo-${server%.json}.log" 2>&1; then
    cat "$work/demo-${server%.json}.log" >&2
    exit 1
  fi
  port=$(sed -n 's/^ZRV_DEMO_SNMP_PORT=//p' "$root/run/demo.settings")
  "${client_pin[@]}" "$build/bin/zrvsnmpsuitebench" --port "$port" --root "$root" --label "${server%.json}" \
    --results "$results" --rounds "$rounds" --load-cpus "$load_cpus" \
    ${ZRV_BENCH_ONLY:+--only "$ZRV_BENCH_ONLY"} ${ZRV_BENCH_SETTLE:+--settle "$ZRV_BENCH_SETTLE"}
  bash scripts/demo.sh stop "$root" > /dev/null 2>&1
  root=""
done
"$build/bin/zrvsnmpsuitebench" --summary "$results"
