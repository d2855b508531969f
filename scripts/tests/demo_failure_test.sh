#!/usr/bin/env bash
# A demo that cannot serve says what failed and why, exits non-zero and leaves nothing running:
# a port set in the environment that another program holds, and an snmpd whose zmaX master end
# does not load (a build tree whose zma.so is a library without the module).
#   demo_failure_test.sh BUILD_DIR
set -euo pipefail
here=$(cd "$(dirname "$0")" && pwd)
demo="$here/../demo.sh"
build=$1
base=$(mktemp -d /tmp/zrv-demo-fail.XXXXXX)
holder=""
cleanup() {
  [ -z "$holder" ] || kill "$holder" 2>/dev/null || true
  for root in "$base"/root-*; do [ -d "$root" ] && bash "$demo" stop "$root" > /dev/null 2>&1; done
  rm -rf "$base"
}
trap cleanup EXIT
source "$here/demo_test_support.sh"
nothing_runs_under() { test -z "$(processes_of "$1")"; }

# A zmaX base port that another program holds, set by the user.
python3 -c '
import socket, sys, time
s = socket.socket(socket.AF_INET, socket.SOCK_DGRAM)
s.bind(("127.0.0.1", 0))
print(s.getsockname()[1], flush=True)
time.sleep(600)' > "$base/held" &
holder=$!
for _ in $(seq 1 300); do [ -s "$base/held" ] && break; sleep 0.1; done
held=$(cat "$base/held")
status=0
ZRV_DEMO_ZMAX_BASE=$held ZRV_DEMO_BUILD_DIR="$build" bash "$demo" "$base/root-port" > "$base/port.out" 2>&1 || status=$?
check "a taken base port fails the demo" test "$status" -ne 0
check "it names the setting and the port" grep -q "ZRV_DEMO_ZMAX_BASE=$held is taken" "$base/port.out"
check "nothing runs under its root" nothing_runs_under "$base/root-port"

# snmpd whose master end does not load: every other program of the build tree, and a zma.so that
# is some other library (zlib's).
fake="$base/build"
mkdir -p "$fake/bin" "$fake/lib"
ln -s "$build"/bin/* "$fake/bin/"
ln -s "$build"/lib/* "$fake/lib/"
for d in share hosttree simpath; do ln -s "$build/$d" "$fake/$d"; done
rm "$fake/lib/zma.so"
ln -s "$(ldconfig -p | awk '$1 == "libz.so.1" { print $NF; exit }')" "$fake/lib/zma.so"
status=0
ZRV_DEMO_WAIT=10 ZRV_DEMO_BUILD_DIR="$fake" bash "$demo" "$base/root-snmp" > "$base/snmp.out" 2>&1 || status=$?
check "a master end that does not load fails the demo" test "$status" -eq 1
check "it says which part is not serving" grep -q "FAILED: snmpd's zmaX master end (zma.so, base port [0-9]*) is not serving" "$base/snmp.out"
check "and why, from snmpd's log" grep -q "init_zma" "$base/snmp.out"
check "nothing runs under its root" nothing_runs_under "$base/root-snmp"

[ "$failures" -eq 0 ] || { sed 's/^/  | /' "$base/port.out" "$base/snmp.out"; }
echo "$failures failed"
[ "$failures" -eq 0 ]
