#!/usr/bin/env bash
# Builds the project and runs it on the default simulated server.
#   bash scripts/demo.sh [ZRV_ROOT]        start (default host root: a new temporary directory)
#   bash scripts/demo.sh stop ZRV_ROOT     stop everything the demo started there
# SNMP runs on loopback: snmpd on ZRV_DEMO_SNMP_PORT (16161), traps to ZRV_DEMO_TRAP_PORT (16162).
# The host's web server settings give ZRV_DEMO_HTTP_PORT / ZRV_DEMO_HTTPS_PORT (2301/2381) to the
# first server that starts (the web agent); the array tool then takes the first free ports of the
# relocation range (49400-49600), or the configured ones when no web agent runs.
# ZRV_DEMO_BUILD_DIR names a build tree to run from instead of making the normal build (build/).
set -euo pipefail
source "$(dirname "$0")/env.sh"
cd "$repo_root"
build="${ZRV_DEMO_BUILD_DIR:-$repo_root/build}"
bin="$build/bin"

# The array tool's installation under the host root; its paths are host paths.
yelmo_dir=/opt/zorvan/yelmo
export YELMO_BIN_INSTALLATION_DIR="$yelmo_dir/bin/" YELMO_LOCK_FILES_DIR="$yelmo_dir/locks/"
yelmo_names="ZRVZAK_MUTEX ZRVYELMO_HTTP_REQUEST_MUTEX ZRVZAK_FRONT_PROCESS_STOP_TRIGGER ZRVZAK_STOP_PROCESS_RUNNING ZRVZAK_STOP_TRIGGER"

# The zrvyelmo daemon of the host root $root: its process id (nothing when none runs). Only the
# shell's own reads look at each process, so a busy machine's many processes cost no forks.
yelmo_daemon() {
  local p comm
  for p in /proc/[0-9]*; do
    read -r comm 2>/dev/null < "$p/comm" || continue
    [ "$comm" = zrvyelmo ] || continue
    if { tr '\0' '\n' < "$p/environ"; } 2>/dev/null | grep -qxF "ZRV_ROOT=$root"; then
      echo "${p#/proc/}"
      return 0
    fi
  done
  return 0
}

# The TCP ports a process listens on: its socket descriptors matched against /proc/net/tcp{,6}.
listening_ports() {
  local inodes hex
  inodes=$(ls -l "/proc/$1/fd" 2>/dev/null | sed -n 's/.*socket:\[\([0-9]*\)\]$/\1/p' | tr '\n' ' ')
  [ -n "$inodes" ] || return 0
  for hex in $(awk -v list="$inodes" 'BEGIN { n = split(list, a, " "); for (i = 1; i <= n; i++) want[a[i]] = 1 }
      FNR > 1 && $4 == "0A" && ($10 in want) { split($2, p, ":"); print p[2] }' /proc/net/tcp /proc/net/tcp6); do
    echo $((16#$hex))
  done | sort -un
}

# The port of those on which PATH answers over HTTPS (waits at most 30 s for one).
https_port() {
  local pid=$1 path=$2 port
  for _ in $(seq 1 300); do
    for port in $(listening_ports "$pid"); do
      if [ "$(curl -sk --max-time 5 -o /dev/null -w '%{http_code}' "https://127.0.0.1:$port$path")" = 200 ]; then
        echo "$port"
        return 0
      fi
    done
    sleep 0.1
  done
  return 1
}

if [ "${1:-}" = "stop" ]; then
  root="${2:?usage: demo.sh stop ZRV_ROOT}"
  root=$(cd "$root" && pwd)
  export ZRV_ROOT="$root"
  # The array tool stops through its own handshake. A -stop that still waits after 30 s (the daemon
  # ended without releasing its semaphores) is released by a second -stop, which clears them.
  yelmo="$root$yelmo_dir/bin/zrvyelmo"
  if [ -x "$yelmo" ]; then
    daemon=$(yelmo_daemon)
    "$yelmo" -stop & stopper=$!
    for _ in $(seq 1 300); do kill -0 "$stopper" 2>/dev/null || break; sleep 0.1; done
    if kill -0 "$stopper" 2>/dev/null; then
      "$yelmo" -stop || true
    fi
    if wait "$stopper"; then echo "Stopped zrvyelmo"; fi
    if [ -n "$daemon" ]; then
      for _ in $(seq 1 100); do kill -0 "$daemon" 2>/dev/null || break; sleep 0.1; done
      kill "$daemon" 2>/dev/null || true
    fi
  fi
  if [ -f "$root/run/demo.pids" ]; then
    while read -r pid; do kill "$pid" 2>/dev/null || true; done < "$root/run/demo.pids"
    rm -f "$root/run/demo.pids"
  fi
  [ -f "$root/run/snmpd.pid" ] && kill "$(cat "$root/run/snmpd.pid")" 2>/dev/null || true
  "$bin/zrvsim" ctl --root "$root" stop >/dev/null 2>&1 || true
  echo "Stopped the demo under $root"
  exit 0
fi

[ -n "${ZRV_DEMO_BUILD_DIR:-}" ] || bash scripts/build.sh >/dev/null

root="${1:-${ZRV_ROOT:-}}"
[ -n "$root" ] || root=$(mktemp -d /tmp/zrv-root.XXXXXX)
mkdir -p "$root"
root=$(cd "$root" && pwd)
export ZRV_ROOT="$root"

"$bin/zrvsim" --root "$root" --server "$repo_root/platform/sim/servers/default.json" --daemon

# The host's web server settings and an administrator account for this run, shared by the web agent
# and the array tool. The password is random, shown once at the end and stored only as its hash
# (crypt SHA-512, as the web server keeps accounts) in access.conf, mode 0600.
wbem="$root/opt/zorvan/wbem"
account=admin
password=""
if [ -x "$bin/zmawebd" ] || [ -x "$build/share/zrvyelmo/bin/zrvyelmo" ]; then
  mkdir -p "$wbem/ini"
  [ -f "$wbem/ini/webserver.conf" ] ||
    printf 'HttpPort = %s\nHttpsPort = %s\n' "${ZRV_DEMO_HTTP_PORT:-2301}" "${ZRV_DEMO_HTTPS_PORT:-2381}" \
      > "$wbem/ini/webserver.conf"
  password=$(openssl rand -base64 24 | tr -dc 'A-Za-z0-9' | cut -c1-16)
  hash=$(printf '%s\n' "$password" | openssl passwd -6 -stdin)
  (
    umask 077
    touch "$wbem/ini/access.conf"
    { grep -v "^$account:" "$wbem/ini/access.conf" || true; echo "$account:administrator:$hash"; } \
      > "$wbem/ini/access.conf.new"
    chmod 600 "$wbem/ini/access.conf.new"
    mv "$wbem/ini/access.conf.new" "$wbem/ini/access.conf"
  )
fi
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
if [ -x "$bin/zmafdtnpeerd" ] && [ -f "$build/lib/zma.so" ]; then
  snmp_port="${ZRV_DEMO_SNMP_PORT:-16161}"
  trap_port="${ZRV_DEMO_TRAP_PORT:-16162}"
  cp -r "$build/hosttree/." "$root/"
  mkdir -p "$root/etc/snmp" "$root/var/lib/net-snmp" "$root/var/log" "$root/run"
  cat > "$root/etc/snmp/snmpd.conf" <<CONF
agentaddress udp:127.0.0.1:$snmp_port
rocommunity public 127.0.0.1
rwcommunity private 127.0.0.1
trapsink 127.0.0.1:$trap_port public
dlmod zma $build/lib/zma.so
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
    PATH="$build/simpath:$PATH" ZRV_AGENT_STARTUP_MS="${ZRV_AGENT_STARTUP_MS:-0}" \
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
  # The fibre-array agent: storage systems behind the host controllers (trees .16 and .8); it
  # reads the controllers' events from the event-log daemon's queue.
  if [ -x "$bin/zmafcad" ]; then
    ZRV_AGENT_STARTUP_MS="${ZRV_AGENT_STARTUP_MS:-0}" \
      "$bin/zmafcad" -f -p 30 >> "$root/var/log/zmafcad.log" 2>&1 < /dev/null &
    echo $! >> "$root/run/demo.pids"
    echo "fibre-array agent zmafcad (fibre-array tree .16): snmpwalk -v2c -c public -On 127.0.0.1:$snmp_port 1.3.6.1.4.1.52807.16"
    echo
  fi

  # The web agent, with the embedded web server on the settings' ports (ZRV_DEMO_HTTP_PORT /
  # ZRV_DEMO_HTTPS_PORT). It has them before the array tool starts.
  if [ -x "$bin/zmawebd" ]; then
    "$bin/zmawebd" -f >> "$root/var/log/zmawebd.log" 2>&1 < /dev/null &
    webagent=$!
    echo "$webagent" >> "$root/run/demo.pids"
    if port=$(https_port "$webagent" /zrvlogin.htm); then
      echo "Web agent zmawebd:  https://127.0.0.1:$port/webagent/index.tpl  (log in as $account)"
    else
      echo "Web agent zmawebd did not answer over HTTPS within 30 s (see $root/var/log/zmawebd.log)"
    fi
    echo
  fi
fi

# The array configuration tool: its installation tree under the host root, the daemon on the
# default simulated server, answered over HTTPS before the demo goes on.
yelmo="$root$yelmo_dir/bin/zrvyelmo"
if [ -x "$build/share/zrvyelmo/bin/zrvyelmo" ]; then
  mkdir -p "$root$yelmo_dir"
  cp -r "$build/share/zrvyelmo/bin" "$build/share/zrvyelmo/html" "$root$yelmo_dir/"
  mkdir -p "$root$yelmo_dir/locks"
  for name in $yelmo_names; do [ -e "$root$yelmo_dir/locks/$name" ] || : > "$root$yelmo_dir/locks/$name"; done
  # Semaphore keys keep only the low 16 bits of a key file's inode, so they may meet the sets of
  # another installation on this machine ("already running" while no daemon of this root runs):
  # the key files are then made anew, with new inodes, and the start tried again.
  started=""
  for _ in 1 2 3 4 5; do
    if timeout 120 "$yelmo" > "$root/run/zrvyelmo.out" 2> "$root/run/zrvyelmo.err"; then
      started=yes
      break
    fi
    grep -q "already running" "$root/run/zrvyelmo.err" && [ -z "$(yelmo_daemon)" ] || break
    for name in $yelmo_names; do
      : > "$root$yelmo_dir/locks/$name.new"
      mv "$root$yelmo_dir/locks/$name.new" "$root$yelmo_dir/locks/$name"
    done
  done
  sed 's/\r$//; s/^/  /' "$root/run/zrvyelmo.out"
  if [ -n "$started" ] && daemon=$(yelmo_daemon) && [ -n "$daemon" ] &&
     port=$(https_port "$daemon" /zrvlogin.htm); then
    echo "Array configuration tool zrvyelmo:  https://127.0.0.1:$port/ZAK-QV/ZAK-QV.htm"
    echo "  (installed in $root$yelmo_dir; YELMO_BIN_INSTALLATION_DIR=$YELMO_BIN_INSTALLATION_DIR"
    echo "  YELMO_LOCK_FILES_DIR=$YELMO_LOCK_FILES_DIR ZRV_ROOT=$root)"
  else
    sed 's/\r$//; s/^/  /' "$root/run/zrvyelmo.err"
    echo "zrvyelmo did not start"
  fi
  echo
fi

if [ -n "$password" ]; then
  echo "Account for this run:  $account  password $password"
  echo "  (administrator; shown only here, its hash is in $wbem/ini/access.conf)"
  echo
fi

echo "Change the hardware:  $bin/zrvsim ctl --root $root help"
echo "Stop everything:      bash $repo_root/scripts/demo.sh stop $root"
