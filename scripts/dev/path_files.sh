#!/usr/bin/env bash
# Counts the source files two request paths go through, from gdb breakpoints on landmarks of each
# path (no instrumented build: the sanitizer build as the tests use it):
#
#   bash scripts/dev/path_files.sh post [BUILD_DIR]   # the POST that creates a logical drive
#   bash scripts/dev/path_files.sh snmp [BUILD_DIR]   # an SNMP GET of a physical drive's status
#
# For each it prints the project files on the call stacks while the path runs, and the chain a
# reader follows: the files on the first stack at each reader landmark, entry first.
#
# post: runs PageCoverage.CreateArrayThenLogicalDrive under gdb; of the posted forms (calls of the
#   dialog controller) it reports the first in which the working copy took the new logical drive.
#   Landmarks: the lookup of the dialog rows, every function of the create service and of the
#   aspect that plans the drive on the working copy, each call the device-access library makes to
#   the (simulated) controller, and the making of the next page.
# snmp: starts a simulated server with snmpd, the storage peer manager and the array agent (the
#   demo with everything else skipped), then gdb attached to snmpd (zma.so), the peer manager and
#   the agent: an snmpget of the first physical drive's status of tree .3 through snmpd and the peer
#   manager, and the agent's next poll, which writes that drive's object and reads the device.
#
# Results (JSON) land in BUILD_DIR/path_files/, or PATH_FILES_OUT. PATH_FILES_SOURCE names the source
# tree the build was made from (default: this one), to count another checkout's build.
set -euo pipefail
here=$(cd "$(dirname "$0")/../.." && pwd)
mode=${1:?post or snmp}
build=$(cd "${2:-$here/build-asan}" && pwd)
out=${PATH_FILES_OUT:-$build/path_files}
mkdir -p "$out"
export PF_ROOT=${PATH_FILES_SOURCE:-$here}

summary() {
  python3 - "$1" "$2" <<'EOF'
import json, sys
data = json.load(open(sys.argv[1]))
title = sys.argv[2]
r = data.get("result")
if not r:
    print(title + ": no record (was the landmark reached?)"); sys.exit(1)
print("%s: %d files on the stacks (%d landmark hits)" % (title, len(r["stack_files"]), r["hits"]))
for f in r["stack_files"]:
    print("   " + f)
print("%s: %d files a reader follows, entry first" % (title, len(r["reader_chain"])))
for f in r["reader_chain"]:
    print("   " + f)
EOF
}

case $mode in
post)
  export PF_WINDOW="TopDialogImpl::process"
  export PF_PICK="fn:CreateLogicalDriveAspect::apply[(]"
  rows="fn:findDialogRow"
  page="fn:PresentationFactory::createPresentation"
  export PF_LANDMARKS="$rows;fn:LogicalDriveCreateService::;fn:CreateLogicalDriveAspect::;$PF_PICK;hwio_ioctl;$page"
  export PF_READER="$rows;$PF_PICK;hwio_ioctl;$page"
  export PF_OUT=$out/post.json
  ASAN_OPTIONS=detect_leaks=0 gdb -q -batch -nx -x "$here/scripts/dev/path_files.py" --args \
    "$build/tests/arraytool_page_coverage_sim_test" --gtest_filter=PageCoverage.CreateArrayThenLogicalDrive \
    >"$out/post.gdb.log" 2>&1 || true
  summary "$PF_OUT" "POST creating a logical drive"
  ;;
snmp)
  root=$(mktemp -d /tmp/zrv-pathfiles.XXXXXX)
  stop() { bash "$here/scripts/demo.sh" stop "$root" >/dev/null 2>&1 || true; rm -rf "$root"; }
  trap stop EXIT
  ZRV_DEMO_BUILD_DIR=$build ZRV_DEMO_WEB=no ZRV_DEMO_SKIP="zmascsid zmaided zmafcad zmanicd zmaeventd zrvfdtnd zmafdtnpeerd yskacall modelcall" \
    bash "$here/scripts/demo.sh" "$root" >"$out/snmp.demo.log" 2>&1
  # shellcheck disable=SC1091
  . "$root/run/demo.settings"
  port=${ZRV_DEMO_SNMP_PORT:?no SNMP port in demo.settings}
  # The program NAME that runs on this root (its environment names it).
  pid_of() {
    local pid
    for pid in $(pgrep -x "$1"); do
      if tr '\0' '\n' <"/proc/$pid/environ" 2>/dev/null | grep -qx "ZRV_ROOT=$root" ||
        tr '\0' ' ' <"/proc/$pid/cmdline" | grep -q -- "$root"; then
        echo "$pid"
        return
      fi
    done
    echo "no $1 runs on $root" >&2
    exit 1
  }
  # The status (zrvDaPhyDrvStatus) of the first physical drive of tree .3, found by walking another
  # column (the master end keeps the answers a walk asked ahead, and the GET must reach the peer).
  index=$(snmpwalk -v2c -c public -On "127.0.0.1:$port" 1.3.6.1.4.1.52807.3.2.5.1.1.37 | head -1 | cut -d' ' -f1)
  [ -n "$index" ] || { echo "tree .3 has no physical drive" >&2; exit 1; }
  oid=1.3.6.1.4.1.52807.3.2.5.1.1.6.${index#.1.3.6.1.4.1.52807.3.2.5.1.1.37.}
  export PF_ATTACH=1
  # Each process is left once one call of its window saw every reader landmark.
  attach() { # NAME PID WINDOW LANDMARKS READER
    PF_OUT=$out/snmp.$1.json PF_WINDOW=$3 PF_LANDMARKS=$4 PF_READER=$5 \
      timeout 180 gdb -q -batch -nx -p "$2" -x "$here/scripts/dev/path_files.py" >"$out/snmp.$1.gdb.log" 2>&1 &
  }
  attach snmpd "$(pid_of snmpd)" zma_handler "fn:\bsendRecord\b;fn:\breceiveDatagram\b" "fn:\bsendRecord\b"
  attach peer "$(pid_of zmastorpeerd)" "" "fn:^zrv_mib_get_answer\b;fn:^item_value\b" "fn:^zrv_mib_get_answer\b;fn:^item_value\b"
  attach agent "$(pid_of zmaarrayd)" agent_poll "fn:physicalDriveObjects\b;hwio_ioctl" \
    "fn:physicalDriveObjects\b;hwio_ioctl"
  # gdb reads the symbols of each process before its breakpoints are in place.
  sleep 40
  snmpget -v2c -c public -On "127.0.0.1:$port" "$oid" >"$out/snmp.get.log" 2>&1 || true
  wait
  for part in snmpd peer agent; do summary "$out/snmp.$part.json" "SNMP GET, $part"; done
  ;;
*)
  echo "usage: $0 post|snmp [BUILD_DIR]" >&2
  exit 2
  ;;
esac
