#!/usr/bin/env bash
# A demo that cannot serve says what failed and why, exits non-zero and leaves nothing running:
# a port set in the environment that another program holds, an snmpd whose zmaX master end does not
# load (a build tree whose zma.so is a library without the module), a build tree without the array
# tool's program, and an agent that ends for another reason than a server without its hardware.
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
guard_directory "$base" "$build"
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

# fake_tree DIR: a build tree at DIR made of links to every program and file of the build tree.
fake_tree() {
  mkdir -p "$1/bin" "$1/lib"
  ln -s "$build"/bin/* "$1/bin/"
  ln -s "$build"/lib/* "$1/lib/"
  for d in share hosttree simpath; do ln -s "$build/$d" "$1/$d"; done
}

# snmpd whose master end does not load: every other program of the build tree, and a zma.so that
# is some other library (zlib's).
fake="$base/build"
fake_tree "$fake"
rm "$fake/lib/zma.so"
ln -s "$(ldconfig -p | awk '$1 == "libz.so.1" { print $NF; exit }')" "$fake/lib/zma.so"
status=0
ZRV_DEMO_WAIT=10 ZRV_DEMO_BUILD_DIR="$fake" bash "$demo" "$base/root-snmp" > "$base/snmp.out" 2>&1 || status=$?
check "a master end that does not load fails the demo" test "$status" -eq 1
check "it says which part is not serving" grep -q "FAILED: snmpd's zmaX master end (zma.so, base port [0-9]*) is not serving" "$base/snmp.out"
check "and why, from snmpd's log" grep -q "init_zma" "$base/snmp.out"
check "nothing runs under its root" nothing_runs_under "$base/root-snmp"

# A build tree whose array tool installation has no program: the demo fails before it starts
# anything, naming what is missing.
fake="$base/build-notool"
fake_tree "$fake"
rm "$fake/share"
mkdir -p "$fake/share/zrvyelmo/bin"
ln -s "$build/share/zrvyelmo/html" "$fake/share/zrvyelmo/html"
status=0
ZRV_DEMO_BUILD_DIR="$fake" bash "$demo" "$base/root-notool" > "$base/notool.out" 2>&1 || status=$?
check "a missing array tool fails the demo" test "$status" -eq 1
check "it names the program and where it should be" \
  grep -qxF "  zrvyelmo: $fake/share/zrvyelmo/bin/zrvyelmo" "$base/notool.out"
check "nothing was started under its root" nothing_runs_under "$base/root-notool"
check "not even the simulator" test ! -e "$base/root-notool/run/demo.pids"

# An IDE agent that ends at start for a reason of its own (the IDE agent of the demo never ends for
# want of hardware): the demo fails, naming it and its log line. (The web servers and the one-shot
# programs are skipped: they take the most time and play no part here.)
fake="$base/build-agent"
fake_tree "$fake"
rm "$fake/bin/zmaided"
printf '#!/bin/sh\necho "zmaided: cannot read /proc/ide: Permission denied"\nexit 1\n' > "$fake/bin/zmaided"
chmod +x "$fake/bin/zmaided"
status=0
ZRV_DEMO_SKIP="yskacall modelcall zmawebd zrvyelmo" ZRV_DEMO_WAIT=20 ZRV_DEMO_BUILD_DIR="$fake" \
  bash "$demo" "$base/root-agent" > "$base/agent.out" 2>&1 || status=$?
check "an agent that ended fails the demo" test "$status" -eq 1
check "it names the agent" grep -q "^FAILED: zmaided (process [0-9]*) has ended$" "$base/agent.out"
check "and its log line" grep -qF "zmaided: cannot read /proc/ide: Permission denied" "$base/agent.out"
check "nothing runs under its root" nothing_runs_under "$base/root-agent"

[ "$failures" -eq 0 ] || { sed 's/^/  | /' "$base/port.out" "$base/snmp.out" "$base/notool.out" "$base/agent.out"; }
echo "$failures failed"
[ "$failures" -eq 0 ]
