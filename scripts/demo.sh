#!/usr/bin/env bash
# Builds the project and runs it on the default simulated server.
#   bash scripts/demo.sh [ZRV_ROOT]        start (default host root: a new temporary directory)
#   bash scripts/demo.sh stop ZRV_ROOT     stop everything the demo started there
# SNMP runs on loopback: snmpd on ZRV_DEMO_SNMP_PORT (16161), traps to ZRV_DEMO_TRAP_PORT (16162).
set -euo pipefail
source "$(dirname "$0")/env.sh"
cd "$repo_root"
bin="$repo_root/build/bin"

if [ "${1:-}" = "stop" ]; then
  root="${2:?usage: demo.sh stop ZRV_ROOT}"
  if [ -f "$root/run/demo.pids" ]; then
    while read -r pid; do kill "$pid" 2>/dev/null || true; done < "$root/run/demo.pids"
    rm -f "$root/run/demo.pids"
  fi
  [ -f "$root/run/snmpd.pid" ] && kill "$(cat "$root/run/snmpd.pid")" 2>/dev/null || true
  "$bin/zrvsim" ctl --root "$root" stop >/dev/null 2>&1 || true
  echo "Stopped the demo under $root"
  exit 0
fi

bash scripts/build.sh >/dev/null

root="${1:-${ZRV_ROOT:-}}"
[ -n "$root" ] || root=$(mktemp -d /tmp/zrv-root.XXXXXX)
mkdir -p "$root"
root=$(cd "$root" && pwd)
export ZRV_ROOT="$root"

"$bin/zrvsim" --root "$root" --server "$repo_root/platform/sim/servers/default.json" --daemon
echo "Simulated server running under ZRV_ROOT=$root"
echo
"$bin/zrvsim" ctl --root "$root" list
echo
# The storage path end to end: libYSKA.so -> libzrvimgr.so -> libzrvwexaimgr.so -> /dev/zwexa.
if [ -x "$bin/yskacall" ]; then
  echo "Array controllers found through the device-access library:"
  "$bin/yskacall" none | sed 's/^/  /'
  echo
fi
# The array tool's model of each controller, read through the same path.
if [ -x "$bin/modelcall" ]; then
  echo "Array controllers as the array tool reads them:"
  "$bin/modelcall" dump | sed 's/^/  /'
  echo
fi

# SNMP: Debian's snmpd with the zmaX master end (zma.so), and both peer managers.
if [ -x "$bin/zmafdtnpeerd" ] && [ -f "$repo_root/build/lib/zma.so" ]; then
  snmp_port="${ZRV_DEMO_SNMP_PORT:-16161}"
  trap_port="${ZRV_DEMO_TRAP_PORT:-16162}"
  cp -r "$repo_root/build/hosttree/." "$root/"
  mkdir -p "$root/etc/snmp" "$root/var/lib/net-snmp" "$root/var/log" "$root/run"
  cat > "$root/etc/snmp/snmpd.conf" <<CONF
agentaddress udp:127.0.0.1:$snmp_port
rocommunity public 127.0.0.1
rwcommunity private 127.0.0.1
trapsink 127.0.0.1:$trap_port public
dlmod zma $repo_root/build/lib/zma.so
CONF
  SNMP_PERSISTENT_DIR="$root/var/lib/net-snmp" MIBS= /usr/sbin/snmpd -C \
    -c "$root/etc/snmp/snmpd.conf" -Lf "$root/var/log/snmpd.log" -p "$root/run/snmpd.pid"
  : > "$root/run/demo.pids"
  for peer in zmafdtnpeerd zmastorpeerd; do
    "$bin/$peer" -f >> "$root/var/log/$peer.log" 2>&1 < /dev/null &
    echo $! >> "$root/run/demo.pids"
  done
  # The foundation stand-in agent: host name, file systems and the alarm table of tree 10.
  if [ -x "$bin/zrvfdtnd" ]; then
    "$bin/zrvfdtnd" -f >> "$root/var/log/zrvfdtnd.log" 2>&1 < /dev/null &
    echo $! >> "$root/run/demo.pids"
  fi
  # The storage agents: lspci is the simulated server's stand-in; the demo skips their start-up wait.
  for agent in zmascsid zmaided; do
    [ -x "$bin/$agent" ] || continue
    PATH="$repo_root/build/simpath:$PATH" ZRV_AGENT_STARTUP_MS="${ZRV_AGENT_STARTUP_MS:-0}" \
      "$bin/$agent" -f -p 30 >> "$root/var/log/$agent.log" 2>&1 < /dev/null &
    echo $! >> "$root/run/demo.pids"
  done
  # The array-controller agent: the array controllers, their drives and logical drives (tree .3).
  if [ -x "$bin/zmaarrayd" ]; then
    ZRV_AGENT_STARTUP_MS="${ZRV_AGENT_STARTUP_MS:-0}" \
      "$bin/zmaarrayd" -f -p 30 >> "$root/var/log/zmaarrayd.log" 2>&1 < /dev/null &
    echo $! >> "$root/run/demo.pids"
    echo "array-controller agent zmaarrayd (drive-array tree .3): snmpwalk -v2c -c public -On 127.0.0.1:$snmp_port 1.3.6.1.4.1.52807.3"
  fi
  echo "snmpd (with the zmaX master end) on 127.0.0.1:$snmp_port, peer managers zmafdtnpeerd and zmastorpeerd"
  echo "foundation stand-in zrvfdtnd (file systems .11.2.4, alarm table .10.2.2; zrvsim ctl --root $root fs used 3 <MB>)"
  echo "storage agents zmascsid and zmaided (SCSI tree .5, IDE tree .14, storage systems .8)"
  echo "Walk the enterprise tree:  snmpwalk -v2c -c public -On 127.0.0.1:$snmp_port 1.3.6.1.4.1.52807"
  echo
  # The NIC agent answers tree 18 itself and follows the simulated server's link messages.
  if [ -x "$bin/zmanicd" ]; then
    "$bin/zmanicd" >> "$root/var/log/zmanicd.log" 2>&1 < /dev/null &
    echo $! >> "$root/run/demo.pids"
    for _ in $(seq 1 100); do
      snmpget -v2c -c public -On -t 1 -r 0 "127.0.0.1:$snmp_port" 1.3.6.1.4.1.52807.18.1.2.0 2>/dev/null |
        grep -q "INTEGER: 7" && break
      sleep 0.1
    done
    echo "NIC agent zmanicd (tree 18): snmpwalk -v2c -c public -On 127.0.0.1:$snmp_port 1.3.6.1.4.1.52807.18"
    snmpwalk -v2c -c public -On "127.0.0.1:$snmp_port" 1.3.6.1.4.1.52807.18 | sed 's/^/  /'
    echo "Take a link down:  $bin/zrvsim ctl --root $root nic link eth2 down  (traps go to 127.0.0.1:$trap_port)"
    echo
  fi
  # The event-log daemon collects the array controllers' events every 15 s.
  if [ -x "$bin/zmaeventd" ]; then
    "$bin/zmaeventd" >> "$root/var/log/zmaeventd.log" 2>&1 < /dev/null &
    echo $! >> "$root/run/demo.pids"
    echo "Event-log daemon zmaeventd: its syslog lines go to the log socket $root/dev/log;"
    echo "  pull a drive:  $bin/zrvsim ctl --root $root wexa pull 0 0 4"
    echo
  fi

  # The web agent, with the embedded web server on ZRV_DEMO_HTTP_PORT / ZRV_DEMO_HTTPS_PORT.
  if [ -x "$bin/zmawebd" ]; then
    http_port="${ZRV_DEMO_HTTP_PORT:-2301}"
    https_port="${ZRV_DEMO_HTTPS_PORT:-2381}"
    mkdir -p "$root/opt/zorvan/wbem/ini"
    [ -f "$root/opt/zorvan/wbem/ini/webserver.conf" ] ||
      printf 'HttpPort = %s\nHttpsPort = %s\n' "$http_port" "$https_port" > "$root/opt/zorvan/wbem/ini/webserver.conf"
    "$bin/zmawebd" -f >> "$root/var/log/zmawebd.log" 2>&1 < /dev/null &
    echo $! >> "$root/run/demo.pids"
    echo "Web agent zmawebd:  https://127.0.0.1:$https_port/webagent/index.tpl  (http on port $http_port)"
    echo "  Add an account first (there is none built in):"
    echo "    hash=\$(openssl passwd -6)"
    echo "    echo \"admin:administrator:\$hash\" >> $root/opt/zorvan/wbem/ini/access.conf"
    echo "    chmod 600 $root/opt/zorvan/wbem/ini/access.conf"
    echo
  fi
fi

echo "Change the hardware:  $bin/zrvsim ctl --root $root help"
echo "Stop everything:      bash $repo_root/scripts/demo.sh stop $root"
