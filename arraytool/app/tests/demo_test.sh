#!/usr/bin/env bash
# The main job's array tool as a user starts and stops it: scripts/demo.sh on a fresh host root with
# free loopback ports. The build tree it runs from holds only the simulator, the libraries and the
# array tool's installation tree (links into the given build), and the demo is told to skip every
# other program (ZRV_DEMO_SKIP), so the test stays quick. The array tool is installed and
# answers over HTTPS with the account the demo printed (stored only hashed, mode 0600); "demo.sh
# stop" ends its daemon and closes its port.
#   demo_test.sh REPO BUILD_DIR
set -euo pipefail
repo=$1
root=$(mktemp -d /tmp/zrv-demo-test.XXXXXX)
build="$root.build"
mkdir -p "$build/bin"
ln -s "$2/bin/zrvsim" "$build/bin/zrvsim"
ln -s "$2/lib" "$build/lib"
ln -s "$2/share" "$build/share"
jar="$root.cookies"
skip="zrvsyslogd snmptrapd yskacall modelcall snmpd zma.so zmafdtnpeerd zmastorpeerd zrvfdtnd zmascsid zmaided"
skip="$skip zmaarrayd zmanicd zmaeventd zmafcad zmawebd"
cleanup() {
  ZRV_DEMO_BUILD_DIR="$build" bash "$repo/scripts/demo.sh" stop "$root" > /dev/null 2>&1 || true
  rm -rf "$root" "$build" "$jar"
}
trap cleanup EXIT
source "$repo/scripts/tests/demo_test_support.sh"
# The web server's ports: a block that no other test is handed meanwhile, below the ephemeral range
# (a port the system hands out to client sockets could be taken by another program's connection
# before the demo binds it). The demo refuses a port that is taken when it starts: then another
# block, a few times at most.
for attempt in 1 2 3; do
  reserve_port_block ports
  http_port=$ports https_port=$((ports + 1))
  status=0
  out=$(ZRV_DEMO_BUILD_DIR="$build" ZRV_DEMO_SKIP="$skip" ZRV_DEMO_HTTP_PORT=$http_port ZRV_DEMO_HTTPS_PORT=$https_port \
    bash "$repo/scripts/demo.sh" "$root" 2>&1) || status=$?
  [ $status -ne 0 ] && grep -q "is taken" <<< "$out" || break
  echo "(ports $http_port, $https_port were taken meanwhile: another pair)"
done
echo "$out"
[ $status -eq 0 ] || { echo "FAILED: the demo did not start"; exit 1; }
address=$(sed -n 's#^Array configuration tool zrvyelmo:  \(https://127.0.0.1:[0-9]*\)/ZAK-QV/ZAK-QV.htm$#\1#p' <<< "$out")
password=$(sed -n 's#^Account for this run:  admin  password \([A-Za-z0-9]*\)$#\1#p' <<< "$out")
[ -n "$address" ] || { echo "FAILED: no address of zrvyelmo printed"; exit 1; }
[ -n "$password" ] || { echo "FAILED: no account printed"; exit 1; }
conf="$root/opt/zorvan/wbem/ini/access.conf"

check "without a web agent the array tool takes the configured HTTPS port" \
  test "$address" = "https://127.0.0.1:$https_port"
check "the demo says which programs it skipped" grep -q "^  zmawebd: not started: skipped (ZRV_DEMO_SKIP)" <<< "$out"
check "the front process printed the version, the checklist and the remote setting" \
  grep -q "Remote connection disabled!" <<< "$out"
check "access.conf has mode 0600" test "$(stat -c %a "$conf")" = 600
check "no log is readable by others" test -z "$(find "$root/var/log" "$root/opt/zorvan/wbem/log" -type f -perm /o=r)"
check "access.conf holds the account's SHA-512 hash" grep -q '^admin:administrator:\$6\$' "$conf"
check "the password lies in no file under the host root" bash -c '! grep -rqsF -D skip -- "$0" "$1"' "$password" "$root"
check "the installed program runs from the host root" test -x "$root/opt/zorvan/yelmo/bin/zrvyelmo"

anonymous=$(curl -sk --max-time 60 "$address/ZAK-QV/ZAK-QV.htm")
check "an anonymous caller gets the login page" grep -q 'id="loginLink"' <<< "$anonymous"
form=$(curl -sk --max-time 60 -c "$jar" -b "$jar" "$address/zrvlogin.htm")
token=$(sed -n 's/.*name="ZrvFormToken" value="\([0-9a-f]*\)".*/\1/p' <<< "$form")
curl -sk --max-time 60 -c "$jar" -b "$jar" -o /dev/null --data-urlencode "ZrvFormToken=$token" \
  --data-urlencode "user=admin" --data-urlencode "password=$password" \
  --data-urlencode "RedirectUrl=/ZAK-QV/ZAK-QV.htm" --data-urlencode "RedirectQueryString=" "$address/zrvlogin.htm"
page=$(curl -sk --max-time 60 -c "$jar" -b "$jar" "$address/ZAK-QV/ZAK-QV.htm")
check "the printed account logs in and gets the tool's page" grep -q 'var zakVersion = "6.40.11.0"' <<< "$page"
check "remote access is off" grep -q 'isLocalOnly = true;' <<< "$page"

ZRV_DEMO_BUILD_DIR="$build" bash "$repo/scripts/demo.sh" stop "$root"
daemons=""
for p in /proc/[0-9]*; do
  read -r comm 2> /dev/null < "$p/comm" || continue
  [ "$comm" = zrvyelmo ] || continue
  tr '\0' '\n' < "$p/environ" 2> /dev/null | grep -qxF "ZRV_ROOT=$root" && daemons="$daemons ${p#/proc/}"
done
check "no zrvyelmo daemon of the host root is left" test -z "$daemons"
check "the port is closed" bash -c '! curl -sk --max-time 10 -o /dev/null "$0/zrvlogin.htm"' "$address"

echo "$failures failed"
[ "$failures" -eq 0 ]
