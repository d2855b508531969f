#!/usr/bin/env bash
# Two demos on one machine, as two users of a shared machine start them, at the same moment: each
# picks its own ports and keys (neither has bound or made its own when the other picks them), both
# answer a walk of every agent's tree, snmpd logs its start but no line per request, and "demo.sh
# stop ROOT", run without naming the build tree, stops everything of its root and nothing of the
# other. The second plays shared-storage.json, a server without SCSI controllers: its SCSI agent
# ends, is reported as not started with its log line, and the demo goes on.
# The first demo returns once every storage agent has published its whole tree (a walk right after
# finds the array controllers' logical drives); the second's agents count each poll-period second as
# a minute, so that its wait for their first full polls (cut to 1 s) runs out: it names the agents
# still polling and goes on.
#   demo_side_by_side_test.sh BUILD_DIR
set -euo pipefail
here=$(cd "$(dirname "$0")" && pwd)
demo="$here/../demo.sh"
build=$1
base=$(mktemp -d /tmp/zrv-demos.XXXXXX)
roots=("$base/a" "$base/b")
cleanup() {
  for root in "${roots[@]}"; do bash "$demo" stop "$root" > /dev/null 2>&1 || true; done
  rm -rf "$base"
}
trap cleanup EXIT
source "$here/demo_test_support.sh"
guard_directory "$base" "$build"
setting() { sed -n "s/^$2=//p" "$1/run/demo.settings"; }
# Every agent tree the demo starts an agent for answers at least one object of its own (trees
# TREES, default all): the object after the tree's root lies in the tree.
walks_every_tree() {
  local port out tree
  port=$(setting "$1" ZRV_DEMO_SNMP_PORT)
  for tree in ${2:-3 5 8 10 11 14 16 18}; do
    out=$(snmpgetnext -v2c -c public -On -t 15 -r 1 "127.0.0.1:$port" "1.3.6.1.4.1.52807.$tree" 2>&1 || true)
    if ! grep -q "^\.1\.3\.6\.1\.4\.1\.52807\.$tree\." <<< "$out" || grep -q "No Such" <<< "$out"; then
      echo "  tree .$tree of $1 at port $port: $(head -n 3 <<< "$out")"
      return 1
    fi
  done
}

servers=(default.json shared-storage.json)
slow=("" "ZRV_AGENT_SECOND_MS=60000 ZRV_DEMO_POLL_WAIT=1")
starts=()
for i in 0 1; do
  mkdir -p "${roots[$i]}"
done
for i in 0 1; do
  env ${slow[$i]} ZRV_DEMO_SERVER=${servers[$i]} ZRV_DEMO_BUILD_DIR="$build" bash "$demo" "${roots[$i]}" \
    > "${roots[$i]}.out" 2>&1 &
  starts+=($!)
done
started=yes
for i in 0 1; do
  wait "${starts[$i]}" || { echo "FAILED: the demo under ${roots[$i]} did not start"; started=""; }
done
if [ -z "$started" ]; then
  for root in "${roots[@]}"; do echo "$root:"; sed 's/^/  | /' "$root.out"; done
  exit 1
fi
echo "ok: both demos started"
check "a walk of the first demo's array tree right after it returned has the logical drives" bash -c \
  'snmpwalk -v2c -c public -On -t 15 -r 1 127.0.0.1:$0 1.3.6.1.4.1.52807.3.2.3.1.1.2 | grep -q "^\.1\.3\.6\.1\.4\.1\.52807\.3\.2\.3\.1\.1\.2\."' \
  "$(setting "${roots[0]}" ZRV_DEMO_SNMP_PORT)"

for key in ZRV_DEMO_SNMP_PORT ZRV_DEMO_TRAP_PORT ZRV_DEMO_ZMAX_BASE ZRV_DEMO_HTTP_PORT ZRV_DEMO_HTTPS_PORT \
           ZRV_DEMO_EVENT_QUEUE_KEY ZRV_DEMO_QLSDM_SEM_KEY; do
  check "the two demos have different $key" test "$(setting "${roots[0]}" $key)" != "$(setting "${roots[1]}" $key)"
done
for root in "${roots[@]}"; do
  check "the demo printed its ports" grep -q "^  snmpd 127.0.0.1:$(setting "$root" ZRV_DEMO_SNMP_PORT), " "$root.out"
  check "snmpd.conf of $root, with the write community, is its owner's only" \
    test "$(stat -c %a "$root/etc/snmp/snmpd.conf")" = 600
  check "no log of $root is readable by others" test -z "$(find "$root/var/log" -type f -perm /o=r)"
done

check "every agent tree of the first demo answers" walks_every_tree "${roots[0]}"
check "snmpd's log has its start line" grep -q "^NET-SNMP version" "${roots[0]}/var/log/snmpd.log"
check "and no line per request" bash -c '! grep -q "Connection from" "$0"' "${roots[0]}/var/log/snmpd.log"
check "the second demo, its wait run out, names the array agent as still polling" \
  grep -q "^  zmaarrayd is still polling after [0-9]* s: its tree .3 and .8 is not complete yet" "${roots[1]}.out"
check "the second demo plays shared-storage.json" \
  grep -q "^ZRV_DEMO_SERVER=.*/platform/sim/servers/shared-storage.json$" "${roots[1]}/run/demo.settings"
check "its SCSI agent is reported as not started, with its log line" grep -q \
  "^  zmascsid: not started: this server has no SCSI controllers (\"No SCSI controller found\", ${roots[1]}/var/log/zmascsid.log)" \
  "${roots[1]}.out"
check "every other agent tree of the second demo answers" walks_every_tree "${roots[1]}" "3 8 10 11 14 16 18"

# Stopped without naming its build tree, from another directory.
list=$(cat "${roots[0]}/run/demo.picks" 2>/dev/null || true)
(cd / && bash "$demo" stop "${roots[0]}" > /dev/null)
check "nothing runs under the stopped root" test -z "$(processes_of "${roots[0]}")"
check "nor is its list of ports and keys kept" bash -c '[ -n "$0" ] && [ ! -e "$0" ]' "$list"
check "the other demo still answers" walks_every_tree "${roots[1]}" "3 8 10 11 14 16 18"
(cd / && bash "$demo" stop "${roots[1]}" > /dev/null)
check "nothing runs under the second root once stopped" test -z "$(processes_of "${roots[1]}")"

echo "$failures failed"
[ "$failures" -eq 0 ]
