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
#   the agent: an snmpget of drive 1's status on controller 1 (tree .3), and the agent's next poll
#   of that drive down to the device.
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
  pid_of() { pgrep -f -n -- "$1.*$root" || pgrep -n -x "$2"; }
  # The status of physical drive 1 of controller 1: zrvDaPhyDrvStatus (.3.2.5.1.1.6).
  oid=1.3.6.1.4.1.52807.1.3.2.5.1.1.6.1.1
  export PF_ATTACH=1
  attach() { # NAME PID HITS LANDMARKS READER
    PF_OUT=$out/snmp.$1.json PF_ATTACH_HITS=$3 PF_LANDMARKS=$4 PF_READER=$5 \
      gdb -q -batch -nx -p "$2" -x "$here/scripts/dev/path_files.py" >"$out/snmp.$1.gdb.log" 2>&1 &
  }
  attach snmpd "$(pid_of "snmpd" snmpd)" 1 "fn:^zmax_" "fn:^zmax_"
  attach peer "$(pid_of "zmastorpeerd" zmastorpeerd)" 1 "fn:^get_obj\$" "fn:^get_obj\$"
  attach agent "$(pid_of "zmaarrayd" zmaarrayd)" 1 "hwio_ioctl" "hwio_ioctl"
  sleep 5
  snmpget -v2c -c public -On "127.0.0.1:$port" "$oid" >"$out/snmp.get.log" 2>&1 || true
  wait
  for part in snmpd peer agent; do summary "$out/snmp.$part.json" "SNMP GET, $part"; done
  ;;
*)
  echo "usage: $0 post|snmp [BUILD_DIR]" >&2
  exit 2
  ;;
esac
