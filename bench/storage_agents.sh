#!/usr/bin/env bash
# Benchmark of the storage agents (not a test; CI does not run it):
#  1. CPU per poll cycle (the agent itself and its children) of zmascsid with 4 SCSI adapters of
#     15 disks each, and of zmaided with 8 IDE devices, on the simulated server;
#  2. an snmpwalk of the SCSI tree served through zma.so, the storage peer manager and the agent's
#     registry, against snmpd's own MIB-II walked to the same number of variables (-CE): time per
#     variable and the ratio.
# Usage: bash bench/storage_agents.sh [BUILD_DIR]     (default: the normal build, built first)
set -euo pipefail
here="$(cd "$(dirname "$0")" && pwd)"
repo="$(cd "$here/.." && pwd)"
build="${1:-}"
if [ -z "$build" ]; then
  (cd "$repo" && bash scripts/install-deps.sh >/dev/null && cmake --preset default >/dev/null &&
   cmake --build --preset default -j "${ZRV_BENCH_JOBS:-4}" --target zmascsid zmaided zrvsim lspci zmastorpeerd zma \
     zma_objects >/dev/null)
  build="$repo/build"
fi
bin="$build/bin"
root="$(mktemp -d "${TMPDIR:-/tmp}/zrv-bench.XXXXXX")"
export ZRV_ROOT="$root"
pids=()
cleanup() {
  for p in "${pids[@]}"; do kill "$p" 2>/dev/null || true; done
  [ -f "$root/snmpd.pid" ] && kill "$(cat "$root/snmpd.pid")" 2>/dev/null || true
  "$bin/zrvsim" ctl --root "$root" stop >/dev/null 2>&1 || true
  rm -rf "$root"
}
trap cleanup EXIT

# shellcheck source=snmpd_with_zma.sh
source "$here/snmpd_with_zma.sh"

# The server: 4 SCSI adapters with 15 disks each, 8 IDE devices.
python3 "$here/storage_agents_server.py" "$root/server.json" 4 --ide

"$bin/zrvsim" --root "$root" --server "$root/server.json" --daemon

start_snmpd_with_zma

# One poll-period second is 100 ms here: -p 1 polls ten times a second.
second_ms=100
export PATH="$build/simpath:$PATH" ZRV_AGENT_STARTUP_MS=0 ZRV_AGENT_SECOND_MS=$second_ms ZRV_AGENT_ROM_RETRY_MS=10
"$bin/zmascsid" -f -p 1 > "$root/scsi.log" 2>&1 &
scsi=$!
pids+=($scsi)
"$bin/zmaided" -f -p 1 > "$root/ide.log" 2>&1 &
ide=$!
pids+=($ide)

# CPU ticks (user + system) of a process, and of its waited-for children.
ticks() { awk '{print $14 + $15, $16 + $17}' "/proc/$1/stat"; }
hz=$(getconf CLK_TCK)
sleep 3 # discovery and the first polls
measure=10
read -r s0 sc0 < <(ticks "$scsi")
read -r i0 ic0 < <(ticks "$ide")
sleep "$measure"
read -r s1 sc1 < <(ticks "$scsi")
read -r i1 ic1 < <(ticks "$ide")
polls=$((measure * 1000 / second_ms))
awk -v s="$((s1 - s0))" -v sc="$((sc1 - sc0))" -v i="$((i1 - i0))" -v ic="$((ic1 - ic0))" -v n="$polls" -v hz="$hz" 'BEGIN {
  printf "zmascsid, 4 adapters x 15 disks: %.2f ms CPU per poll (self), %.2f ms (children), %d polls\n", 1000*s/hz/n, 1000*sc/hz/n, n
  printf "zmaided, 8 IDE disks:            %.2f ms CPU per poll (self), %.2f ms (children), %d polls\n", 1000*i/hz/n, 1000*ic/hz/n, n
}'

# The SCSI tree through zma.so against MIB-II bounded to the same number of variables.
walk() { MIBS= snmpwalk -v2c -c public -On -t 5 -r 1 "127.0.0.1:$snmp_port" "$@"; }
for i in $(seq 1 100); do
  [ "$(walk 1.3.6.1.4.1.52807.5.1.2 2>/dev/null | grep -c INTEGER || true)" -ge 1 ] && break
  sleep 0.2
done
t0=$(date +%s.%N)
n_scsi=$(walk 1.3.6.1.4.1.52807.5 | wc -l)
t1=$(date +%s.%N)
# The variable of MIB-II at the SCSI walk's length bounds the peer's walk; a smaller MIB-II is
# walked whole.
end_oid=$(walk 1.3.6.1.2.1 | sed -n "${n_scsi}p" | awk '{print $1}')
bound=()
[ -n "$end_oid" ] && bound=(-CE "$end_oid")
t2=$(date +%s.%N)
n_mib2=$(walk "${bound[@]}" 1.3.6.1.2.1 | wc -l)
t3=$(date +%s.%N)
awk -v t0="$t0" -v t1="$t1" -v t2="$t2" -v t3="$t3" -v na="$n_scsi" -v nb="$n_mib2" 'BEGIN {
  pa = 1000*(t1-t0)/na; pb = 1000*(t3-t2)/nb
  printf "snmpwalk SCSI tree (zma.so):   %d variables, %.3f ms per variable\n", na, pa
  printf "snmpwalk MIB-II (snmpd, -CE):  %d variables, %.3f ms per variable\n", nb, pb
  printf "ratio SCSI tree / MIB-II: %.1f\n", pa / pb
}'
