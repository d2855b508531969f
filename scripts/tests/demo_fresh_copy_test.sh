#!/usr/bin/env bash
# The demo as a newcomer runs it: a fresh copy of the tree's tracked files, built with the demo's
# own build (scripts/build.sh, the normal build of zrv_programs, not the test build) and started
# with "bash scripts/demo.sh ROOT" on the default server. Every program of the README's demo table
# answers through its own interface, the array tool's printed address shows its login page, a
# pulled drive's trap and syslog line reach the files the demo names, and "demo.sh stop" ends
# everything.
#
# The copy's build is the slow part: it runs only on a warm compiler cache, one that holds a normal
# build's objects (scripts/build.sh leaves the mark "zrv-normal-build" with the compiler's version
# in the cache directory). Else the test is skipped (exit 77); ZRV_DEMO_FRESH_COPY_TEST=1 runs it
# anyway, =0 always skips it.
#
# The copy holds the demo's host root and the temporary files of everything the test starts
# (TMPDIR): the root guard of BUILD_DIR (the test build's zrvtestguard) ends what still runs there
# and removes the copy when the test ends, however it ends (SIGKILL at ctest's time limit included).
#   demo_fresh_copy_test.sh REPO [BUILD_DIR]
set -euo pipefail
repo=$(cd "$1" && pwd)
build=${2:-}
source "$repo/scripts/env.sh"
here="$repo/scripts/tests"
source "$here/demo_test_support.sh"

mark="$CCACHE_DIR/zrv-normal-build"
case "${ZRV_DEMO_FRESH_COPY_TEST:-}" in
  0) echo "skipped: ZRV_DEMO_FRESH_COPY_TEST=0"; exit 77 ;;
  1) ;;
  *)
    if ! command -v ccache > /dev/null || [ "$(cat "$mark" 2>/dev/null)" != "$(c++ --version | head -n 1)" ]; then
      echo "skipped: the compiler cache $CCACHE_DIR holds no normal build of this compiler yet (run bash scripts/build.sh"
      echo "once, or set ZRV_DEMO_FRESH_COPY_TEST=1 to build the copy without it)"
      exit 77
    fi
    ;;
esac
[ -e "$repo/.git" ] || { echo "skipped: $repo is not a git checkout, so its tracked files are not known"; exit 77; }

copy=$(mktemp -d /tmp/zrv-fresh-copy.XXXXXX)
root=""
cleanup() {
  [ -z "$root" ] || (cd / && bash "$copy/scripts/demo.sh" stop "$root" > /dev/null 2>&1) || true
  rm -rf "$copy"
}
trap cleanup EXIT
[ -z "$build" ] || guard_directory "$copy" "$build"
mkdir "$copy/tmp"

# The tracked files as they are in the work tree (a file deleted there is left out).
(cd "$repo" && git ls-files -z | while IFS= read -r -d '' f; do [ -e "$f" ] || [ -L "$f" ] && printf '%s\0' "$f"; done |
  xargs -0 cp -d --parents -t "$copy")

# Ports: blocks that no other test is handed meanwhile (the zmaX link takes 32); the demo refuses a
# port that is taken when it starts, so then other blocks, a few times at most.
t0=$(date +%s)
for attempt in 1 2 3; do
  reserve_port_block zmax
  reserve_port_block ports
  status=0
  out=$(cd "$copy" && env -u ZRV_ROOT -u ZRV_DEMO_BUILD_DIR -u ZRV_DEMO_SERVER -u ZRV_DEMO_SKIP TMPDIR="$copy/tmp" \
    ZRV_DEMO_SNMP_PORT=$ports ZRV_DEMO_TRAP_PORT=$((ports + 1)) ZRV_DEMO_HTTP_PORT=$((ports + 2)) \
    ZRV_DEMO_HTTPS_PORT=$((ports + 3)) ZRV_DEMO_ZMAX_BASE=$zmax bash scripts/demo.sh "$copy/root$attempt" 2>&1) ||
    status=$?
  root=$(sed -n 's/^Simulated server default.json running under ZRV_ROOT=//p' <<< "$out")
  [ $status -ne 0 ] && grep -q "is taken" <<< "$out" || break
  echo "(ports from $ports and $zmax were taken meanwhile: others)"
done
echo "$out"
echo "build and start: $(($(date +%s) - t0)) s"
if [ $status -ne 0 ]; then
  echo "FAILED: the demo did not start"
  tail -n 40 "$copy/build/demo-build.log" 2>/dev/null | sed 's/^/  | /'
  exit 1
fi
[ -n "$root" ] || { echo "FAILED: the demo named no host root"; exit 1; }
sim="$copy/build/bin/zrvsim"
walk="snmpwalk -v2c -c public -On -t 15 -r 1 127.0.0.1:$ports"

# Every program of the README's demo table runs under the host root.
running=$(processes_of "$root" | awk '{ print $2 }' | sort -u | tr '\n' ' ')
for program in zrvsim zrvsyslogd snmptrapd snmpd zmafdtnpeerd zmastorpeerd zrvfdtnd zmascsid zmaided zmaarrayd \
               zmanicd zmaeventd zmafcad zmawebd zrvyelmo; do
  check "$program runs" grep -qw "$program" <<< "$running"
done
check "the demo reports nothing as not running" bash -c '! grep -q "not started" <<< "$0"' "$out"

# The simulator, and the storage path and model printed once.
check "zrvsim answers its control command" bash -c '"$0" ctl --root "$1" list | grep -q .' "$sim" "$root"
check "yskacall's controllers are printed" grep -A1 -q "^Array controllers found through the device-access library:" <<< "$out"
check "modelcall's model is printed" grep -q "^  controller 1 slot 1 " <<< "$out"

# snmpd answers every agent's tree; the storage agents had published theirs whole when the demo
# returned: the array tree has its logical and physical drives, the IDE tree its disks.
check "the demo waited for every storage agent's first full poll" \
  grep -q "^  first full poll done, .*zmascsid .*zmaided .*zmaarrayd .*zmafcad " <<< "$out"
check "the demo names no storage agent as still polling" bash -c '! grep -q "is still polling" <<< "$0"' "$out"
array_tree=$($walk 1.3.6.1.4.1.52807.3 2>&1 || true)
check "a walk of tree .3 right after the demo has the logical drives" grep -q "^\.1\.3\.6\.1\.4\.1\.52807\.3\.2\.3\.1\.1\.2\." <<< "$array_tree"
check "and the physical drives" grep -q "^\.1\.3\.6\.1\.4\.1\.52807\.3\.2\.5\.1\.1\.2\." <<< "$array_tree"
check "a walk of tree .14 right after the demo has the IDE disks" \
  bash -c '$0 1.3.6.1.4.1.52807.14.2.2.1.1.2 | grep -q "^\.1\.3\.6\.1\.4\.1\.52807\.14\.2\.2\.1\.1\.2\."' "$walk"
for tree in 3 5 8 10 11 14 16 18; do
  check "snmpd answers tree .$tree" bash -c '$0 1.3.6.1.4.1.52807.$1 | grep -q "^\.1\.3\.6\.1\.4\.1\.52807\.$1\."' "$walk" "$tree"
done

# Both web servers, with the account the demo printed.
password=$(sed -n 's#^Account for this run:  admin  password \([A-Za-z0-9]*\)$#\1#p' <<< "$out")
# login BASE JAR REDIRECT: logs the printed account in with the login form's token.
login() {
  local form token
  form=$(curl -sk --max-time 60 -c "$2" -b "$2" "$1/zrvlogin.htm")
  token=$(sed -n 's/.*name="ZrvFormToken" value="\([0-9a-f]*\)".*/\1/p' <<< "$form")
  curl -sk --max-time 60 -c "$2" -b "$2" -o /dev/null --data-urlencode "ZrvFormToken=$token" \
    --data-urlencode "user=admin" --data-urlencode "password=$password" \
    --data-urlencode "RedirectUrl=$3" --data-urlencode "RedirectQueryString=" "$1/zrvlogin.htm"
}
agent=$(sed -n 's#^Web agent zmawebd:  \(https://127.0.0.1:[0-9]*\)/webagent/index.tpl .*#\1#p' <<< "$out")
tool=$(sed -n 's#^Array configuration tool zrvyelmo:  \(https://127.0.0.1:[0-9]*\)/ZAK-QV/ZAK-QV.htm$#\1#p' <<< "$out")
check "the account, the web agent's and the array tool's addresses are printed" test -n "$password" -a -n "$agent" -a -n "$tool"
check "the array tool's printed address shows its login page" \
  bash -c 'curl -sk --max-time 60 "$0/ZAK-QV/ZAK-QV.htm" | grep -q "id=\"loginLink\""' "$tool"
login "$tool" "$copy/tool.jar" /ZAK-QV/ZAK-QV.htm
check "the printed account logs in to the array tool" \
  bash -c 'curl -sk --max-time 60 -b "$1" "$0/ZAK-QV/ZAK-QV.htm" | grep -q "var zakVersion = "' "$tool" "$copy/tool.jar"
login "$agent" "$copy/agent.jar" /webagent/index.tpl
home=$(curl -sk --max-time 60 -b "$copy/agent.jar" "$agent/webagent/index.tpl")
check "the web agent's home page shows the server" grep -q '<td id="hostname">zorvan-sim</td>' <<< "$home"
check "the web agent's home page renders without an error" bash -c '! grep -qE "ERROR|Unknown KQ Tag" <<< "$0"' "$home"
check "the web agent's drive page lists the array controllers' drives" within 120 \
  bash -c 'curl -sk --max-time 60 -b "$1" "$0/webagent/drives.tpl" | grep -q "zrvDaPhyDrvIndex\[0\]"' "$agent" "$copy/agent.jar"

# A link taken down and a pulled member drive: their traps in traps.log, the drive's syslog line in
# syslog, the files the demo names.
traps=$(sed -n 's#^Traps (snmptrapd on 127.0.0.1:[0-9]*):  tail -f \(.*\)$#\1#p' <<< "$out")
syslog=$(sed -n 's#^Syslog lines (the log socket .*):  tail -f \(.*\)$#\1#p' <<< "$out")
check "the demo names the trap log and the syslog under its root" test "$traps" = "$root/var/log/traps.log" -a "$syslog" = "$root/var/log/syslog"
"$sim" ctl --root "$root" nic link eth2 down > /dev/null
"$sim" ctl --root "$root" wexa pull 0 0 2 > /dev/null
# wait_for FILE PATTERN: whether FILE gets a line matching PATTERN within 120 s (the array agent
# polls every 30 s, the event-log daemon every 15 s).
wait_for() {
  local _
  for _ in $(seq 1 1200); do
    grep -qE "$2" "$1" 2>/dev/null && return 0
    sleep 0.1
  done
  return 1
}
check "the link's trap reaches traps.log" wait_for "$traps" "Enterprise Specific Trap \(1800[5-8]\)"
check "the pulled drive's trap reaches traps.log" wait_for "$traps" "Enterprise Specific Trap \(3018\)"
check "the pulled drive's syslog line reaches syslog" wait_for "$syslog" "Hot-plug drive removed: SCSI Port 1 ID 2 of Array Controller in slot 1"

(cd / && bash "$copy/scripts/demo.sh" stop "$root" > /dev/null)
check "nothing runs under the host root once stopped" test -z "$(processes_of "$root")"
check "the log socket is gone" test ! -e "$root/dev/log"

[ "$failures" -eq 0 ] || { tail -n 20 "$traps" "$syslog" 2>/dev/null | sed 's/^/  | /'; }
echo "$failures failed"
[ "$failures" -eq 0 ]
