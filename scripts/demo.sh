#!/usr/bin/env bash
# Builds the project and runs it on a simulated server.
#   bash scripts/demo.sh [ZRV_ROOT] [SERVER]   start (default host root: a new temporary directory)
#   bash scripts/demo.sh stop ZRV_ROOT         stop everything the demo started there
# SERVER is a server file of platform/sim/servers (its name, with or without ".json") or the path
# of one; an argument ending in ".json" is always the server. Default: ZRV_DEMO_SERVER, else
# default.json.
#
# Each run picks, for its host root, ports and keys that nothing else on the machine uses, so that
# it works beside another demo (one started at the same moment too) or anything else; a setting
# given in the environment is used as it stands (and the demo fails at once when it is taken):
#   ZRV_DEMO_SNMP_PORT, ZRV_DEMO_TRAP_PORT   snmpd and its trap receiver (snmptrapd) on loopback
#                                            (16161, and the port above snmpd's)
#   ZRV_DEMO_ZMAX_BASE                       the zmaX link's base port, written to zma.conf; the
#                                            peers use the 32 ports above it (25375)
#   ZRV_DEMO_HTTP_PORT, ZRV_DEMO_HTTPS_PORT  the host's web server settings (2301, 2381): the web
#                                            agent takes them, the array tool then the first free
#                                            ports of the relocation range (49400-49600)
#   ZRV_DEMO_EVENT_QUEUE_KEY                 the event-log daemon's message queue (1234)
#   ZRV_DEMO_QLSDM_SEM_KEY                   the QLogic plug-in's semaphore (829)
# The value in parentheses is taken when it is free. The chosen values and the server file are
# printed and kept in ROOT/run/demo.settings.
#
# Every program of the demo must be built: one that is missing fails the demo before anything
# starts. ZRV_DEMO_SKIP names programs not to start (each is then reported as skipped).
#
# The demo then checks what it started: every daemon is alive, snmpd answers a walk of each agent's
# tree, both web servers answer (waiting for them at most ZRV_DEMO_WAIT seconds, 60). An agent that
# ends because the server has none of its hardware is reported as not started, with its log line,
# and the demo goes on. When anything else fails, it prints what and why (the relevant log lines),
# stops everything it started and exits 1.
# ZRV_DEMO_BUILD_DIR names a build tree to run from instead of making the normal build (build/).
# ZRV_DEMO_WEB=no leaves out the two web servers (zmawebd, zrvyelmo), as ZRV_DEMO_SKIP would.
set -euo pipefail
source "$(dirname "$0")/env.sh"
cd "$repo_root"
build=$(realpath -m "${ZRV_DEMO_BUILD_DIR:-$repo_root/build}") # (snmpd and the programs need it absolute)
bin="$build/bin"
# Libraries loaded by name (libYSKA.so, the information manager, its plug-ins) come from the build
# tree; a sanitizer build's programs find them only through the loader's path.
export LD_LIBRARY_PATH="$build/lib${LD_LIBRARY_PATH:+:$LD_LIBRARY_PATH}"
enterprise=1.3.6.1.4.1.52807

# The array tool's installation under the host root; its paths are host paths.
yelmo_dir=/opt/zorvan/yelmo
export YELMO_BIN_INSTALLATION_DIR="$yelmo_dir/bin/" YELMO_LOCK_FILES_DIR="$yelmo_dir/locks/"
yelmo_names="ZRVZAK_MUTEX ZRVYELMO_HTTP_REQUEST_MUTEX ZRVZAK_FRONT_PROCESS_STOP_TRIGGER ZRVZAK_STOP_PROCESS_RUNNING ZRVZAK_STOP_TRIGGER"
# Where demos list the ports and keys they took (see begin_picks).
source "$(dirname "$0")/demo_picks.sh"
picks_fd=""
picks_file=""
# Every program the demo starts, by process name.
demo_programs=" zrvsim zrvsyslogd snmptrapd snmpd zmafdtnpeerd zmastorpeerd zrvfdtnd zmascsid zmaided zmaarrayd zmanicd zmaeventd zmafcad zmawebd zrvyelmo "

# The processes of the demo programs that run with the host root $root (process ids). Only the
# shell's own reads look at each process, so a busy machine's many processes cost no forks.
root_processes() {
  local p comm
  for p in /proc/[0-9]*; do
    read -r comm 2>/dev/null < "$p/comm" || continue
    [[ "$demo_programs" == *" $comm "* ]] || continue
    if { tr '\0' '\n' < "$p/environ"; } 2>/dev/null | grep -qxF "ZRV_ROOT=$root"; then
      echo "${p#/proc/}"
    fi
  done
  return 0
}

# The zrvyelmo daemon of the host root $root (nothing when none runs).
yelmo_daemon() {
  local pid comm
  for pid in $(root_processes); do
    read -r comm 2>/dev/null < "/proc/$pid/comm" || continue
    if [ "$comm" = zrvyelmo ]; then
      echo "$pid"
      return 0
    fi
  done
  return 0
}

# Stops everything the demo started under $root, whatever build tree it ran from: the array tool
# through its own handshake, then every demo program of the root with SIGTERM (SIGKILL for one
# still there after 30 s).
stop_root() {
  local yelmo="$root$yelmo_dir/bin/zrvyelmo" daemon stopper pids left list
  if [ -x "$yelmo" ]; then
    daemon=$(yelmo_daemon)
    # A -stop that still waits after 30 s (the daemon ended without releasing its semaphores) is
    # released by a second -stop, which clears them.
    ZRV_ROOT="$root" "$yelmo" -stop > /dev/null 2>&1 & stopper=$!
    for _ in $(seq 1 300); do kill -0 "$stopper" 2>/dev/null || break; sleep 0.1; done
    if kill -0 "$stopper" 2>/dev/null; then
      ZRV_ROOT="$root" "$yelmo" -stop > /dev/null 2>&1 || true
    fi
    if wait "$stopper" && [ -n "$daemon" ]; then echo "Stopped zrvyelmo"; fi
    if [ -n "$daemon" ]; then
      for _ in $(seq 1 100); do kill -0 "$daemon" 2>/dev/null || break; sleep 0.1; done
    fi
  fi
  pids=$(root_processes)
  [ -z "$pids" ] || kill $pids 2>/dev/null || true
  for _ in $(seq 1 300); do
    left=""
    for pid in $pids; do kill -0 "$pid" 2>/dev/null && left="$left $pid"; done
    [ -n "$left" ] || break
    sleep 0.1
  done
  [ -z "$left" ] || kill -KILL $left 2>/dev/null || true
  rm -f "$root/run/demo.pids" "$root/run/snmpd.pid" "$root/run/snmptrapd.pid"
  # The list of this demo's ports and keys (not another's: only a name end_picks makes is removed).
  list=$(cat "$root/run/demo.picks" 2>/dev/null || true)
  [[ ! "$list" =~ ^$picks_dir/demo\.[A-Za-z0-9]+$ ]] || rm -f "$list"
  rm -f "$root/run/demo.picks"
}

if [ "${1:-}" = "stop" ]; then
  root="${2:?usage: demo.sh stop ZRV_ROOT}"
  root=$(cd "$root" && pwd)
  stop_root
  echo "Stopped the demo under $root"
  exit 0
fi

# ---- Ports and keys ----

# Whether a loopback port is bound (udp) or in use (tcp, any state but TIME_WAIT) by any socket.
port_taken() {
  local proto=$1 port=$2 hex
  hex=$(printf '%04X' "$port")
  awk -v hex="$hex" -v tcp="$([ "$proto" = tcp ] && echo 1)" '
    FNR > 1 { split($2, a, ":"); if (a[2] == hex && !(tcp && $4 == "06")) { found = 1; exit } }
    END { exit !found }' /proc/net/"$proto" /proc/net/"$proto"6 2>/dev/null
}

# Tests on this machine reserve blocks of 32 ports from 10000 on while they run (a lock file per
# block under $test_ports_dir, held by the test's process) and bind them only later. A port the
# demo chooses itself stays out of a block some test holds; a port set for the demo is taken as
# given, since a test may have reserved it for this very demo.
test_ports_dir=/tmp/zrv-test-ports
choosing=""
reserved_by_test() {
  local file
  [ -n "$choosing" ] && (( $1 >= 10000 )) || return 1
  file="$test_ports_dir/$(( ($1 - 10000) / 32 ))"
  [ -f "$file" ] && [ ! -L "$file" ] && ! flock -n -s "$file" true 2> /dev/null
}

# Whether COUNT ports from PORT on are all free.
ports_free() {
  local proto=$1 port=$2 count=$3 i
  for ((i = 0; i < count; i++)); do
    if reserved_by_test $((port + i)) || port_taken "$proto" $((port + i)); then return 1; fi
  done
  return 0
}

# Whether a System V key (number) names no message queue (q) or semaphore set (s).
key_free() {
  local kind=$1 key=$2
  ! ipcs -"$kind" 2>/dev/null | awk -v key="$(printf '0x%08x' "$key")" '$1 == key { found = 1 } END { exit !found }'
}

# pick VAR NAME DEFAULT WHAT FREE NEXT: sets VAR to the setting NAME when set (refused when the
# command FREE finds it taken), else to DEFAULT when free, else to a free value that NEXT prints.
# WHAT names the value in messages; FREE is called with the value appended.
pick() {
  local var=$1 name=$2 default=$3 what=$4 free=$5 next=$6 value
  if [ -n "${!name:-}" ]; then
    if ! $free "${!name}"; then
      echo "demo: $name=${!name} is taken ($what must be free); choose another" >&2
      return 1
    fi
    printf -v "$var" %s "${!name}"
    return 0
  fi
  value=$default
  choosing=yes
  for _ in $(seq 1 200); do
    if $free "$value"; then
      choosing=""
      printf -v "$var" %s "$value"
      return 0
    fi
    value=$($next)
  done
  choosing=""
  echo "demo: no free value found for $name ($what)" >&2
  return 1
}

# Free ports are looked for below the ephemeral range, in steps of 32 (the zmaX link's range);
# ports picked in this run count as taken.
picked=" "
port_candidate() { echo $(( 20000 + (RANDOM % 400) * 32 )); }
udp_free() { local i; for ((i = 0; i < $1; i++)); do [[ "$picked" != *" $(( $2 + i )) "* ]] || return 1; done; ports_free udp "$2" "$1"; }
tcp_free() { [[ "$picked" != *" $1 "* ]] && ports_free tcp "$1" 1; }
pick_udp() {
  local what="the udp port"
  [ "$4" -eq 1 ] || what="the udp port and the $(($4 - 1)) above it"
  pick "$1" "$2" "$3" "$what" "udp_free $4" port_candidate && picked="$picked$(seq -s ' ' "${!1}" $(( ${!1} + $4 - 1 ))) "
}
pick_tcp() { pick "$1" "$2" "$3" "the tcp port" tcp_free port_candidate && picked="$picked${!1} "; }
key_candidate() { echo $(( 0x5a520000 + RANDOM )); }
# Keys picked in this run count as taken, as its ports do.
picked_keys=" "
queue_free() { [[ "$picked_keys" != *" $1 "* ]] && key_free q "$1"; }
semaphore_free() { [[ "$picked_keys" != *" $1 "* ]] && key_free s "$1"; }

# Demos started at the same moment would each find the same port or key free, since their programs
# bind and make them only later. So a demo picks holding an exclusive lock on the directory
# $picks_dir, which every user's demos share (mode 1777), and before it lets go it lists what it
# took there, in a file of its own ("pid N" lines: this script, then the demo's programs once they
# run; "ports ..."; "keys ..."). The values of another list count as taken while one of its
# processes runs; a list whose processes have all ended is removed (by its owner's next demo; by
# "demo.sh stop" at once). Without the directory or the lock the demo says so and picks anyway.
begin_picks() {
  local list
  mkdir -m 1777 "$picks_dir" 2>/dev/null || true
  if [ -L "$picks_dir" ] || [ ! -d "$picks_dir" ] || [ "$(stat -c %a "$picks_dir" 2>/dev/null)" != 1777 ] ||
     ! exec {picks_fd}< "$picks_dir"; then
    echo "demo: $picks_dir is not a directory every user may write (mode 1777): the ports and keys are" \
      "picked without looking at other demos starting now" >&2
    picks_fd=""
    return 0
  fi
  flock -w 30 "$picks_fd" ||
    echo "demo: $picks_dir stayed locked for 30 s: the ports and keys are picked without the lock" >&2
  for list in "$picks_dir"/demo.*; do
    [ -f "$list" ] && [ ! -L "$list" ] || continue
    # (A list without any pid line is being written.)
    if ! picks_running "$list"; then
      ! grep -q '^pid ' "$list" 2>/dev/null || rm -f "$list" 2>/dev/null || true
      continue
    fi
    picked="$picked$(picks_values "$list" ports) "
    picked_keys="$picked_keys$(picks_values "$list" keys) "
  done
}
# Lists this demo's ports and keys (PORTS, KEYS) in a new file of the directory, then lets go of
# the lock.
end_picks() {
  rm -f "$root/run/demo.picks"
  if [ -n "$picks_fd" ] && picks_file=$(mktemp "$picks_dir/demo.XXXXXX" 2>/dev/null); then
    chmod 644 "$picks_file"
    printf 'pid %s\nports %s\nkeys %s\n' $$ "$1" "$2" > "$picks_file"
    echo "$picks_file" > "$root/run/demo.picks"
  fi
  [ -z "$picks_fd" ] || exec {picks_fd}<&-
}

# The arguments: the host root, then the server file; one ending in ".json" is the server file.
root="${ZRV_ROOT:-}"
server="${ZRV_DEMO_SERVER:-default.json}"
case $# in
  0) ;;
  1) if [[ "$1" == *.json ]]; then server=$1; else root=$1; fi ;;
  2) root=$1 server=$2 ;;
  *) echo "usage: demo.sh [ZRV_ROOT] [SERVER] | demo.sh stop ZRV_ROOT" >&2; exit 2 ;;
esac
servers="$repo_root/platform/sim/servers"
if [ -f "$server" ]; then
  server=$(cd "$(dirname "$server")" && pwd)/$(basename "$server")
elif [ -f "$servers/$server" ] || [ -f "$servers/$server.json" ]; then
  [ -f "$servers/$server" ] || server=$server.json
  server="$servers/$server"
else
  echo "demo: no server file $server; the simulated servers are:" >&2
  (cd "$servers" && ls -- *.json) | sed 's/^/  /' >&2
  exit 2
fi

if [ -z "${ZRV_DEMO_BUILD_DIR:-}" ]; then
  echo "Building the programs: bash scripts/build.sh (its output is in build/demo-build.log; a first"
  echo "build, without a warm compiler cache, needs about 48 minutes of CPU: 10 minutes on 8 idle cores)"
  mkdir -p "$build"
  if ! bash scripts/build.sh > "$build/demo-build.log" 2>&1; then
    tail -n 30 "$build/demo-build.log" >&2
    echo "demo: the build failed (all of its output: $build/demo-build.log)" >&2
    exit 1
  fi
fi

# Every program the demo runs: name, then the file it runs. ZRV_DEMO_SKIP names those not to start.
programs=(
  "zrvsim $bin/zrvsim" "zrvsyslogd $bin/zrvsyslogd" "snmptrapd /usr/sbin/snmptrapd"
  "yskacall $bin/yskacall" "modelcall $bin/modelcall"
  "snmpd /usr/sbin/snmpd" "zma.so $build/lib/zma.so"
  "zmafdtnpeerd $bin/zmafdtnpeerd" "zmastorpeerd $bin/zmastorpeerd" "zrvfdtnd $bin/zrvfdtnd"
  "zmascsid $bin/zmascsid" "zmaided $bin/zmaided" "zmaarrayd $bin/zmaarrayd" "zmanicd $bin/zmanicd"
  "zmaeventd $bin/zmaeventd" "zmafcad $bin/zmafcad" "zmawebd $bin/zmawebd"
  "zrvyelmo $build/share/zrvyelmo/bin/zrvyelmo"
)
skip=" $(tr -s ' \t\n' '   ' <<< "${ZRV_DEMO_SKIP:-}")"
# Whether the demo runs program NAME.
runs() { [[ "$skip" != *" $1 "* ]]; }
for name in $skip; do
  [ "$name" != zrvsim ] && [[ " ${programs[*]} " == *" $name "* ]] ||
    { echo "demo: ZRV_DEMO_SKIP names $name, which is no program the demo can skip" >&2; exit 2; }
done
web_skip=""
[ "${ZRV_DEMO_WEB:-yes}" != no ] || web_skip="zmawebd zrvyelmo"
skip="$skip$web_skip "
missing=""
for entry in "${programs[@]}"; do
  read -r name file <<< "$entry"
  runs "$name" || continue
  if [ "$name" = zma.so ]; then [ -f "$file" ] || missing="$missing
  $name: $file"
  elif [ ! -x "$file" ]; then missing="$missing
  $name: $file"
  fi
done
# The files they need beside them: the host tree (snmpd's agents), the lspci stand-in (the SCSI and
# IDE agents) and the array tool's templates.
for entry in "snmpd $build/hosttree" "zmascsid $build/simpath/lspci" "zmaided $build/simpath/lspci" \
             "zrvyelmo $build/share/zrvyelmo/html"; do
  read -r name file <<< "$entry"
  ! runs "$name" || [ -e "$file" ] || [[ "$missing" == *" $file"* ]] || missing="$missing
  files of $name: $file"
done
if [ -n "$missing" ]; then
  echo "demo: these programs and files of the demo are missing from the build tree $build:$missing" >&2
  [ -n "${ZRV_DEMO_BUILD_DIR:-}" ] || echo "(the demo's build, bash scripts/build.sh, should have made them)" >&2
  exit 1
fi

[ -n "$root" ] || root=$(mktemp -d /tmp/zrv-root.XXXXXX)
mkdir -p "$root"
root=$(cd "$root" && pwd)
if [ -n "$(root_processes)" ]; then
  echo "demo: a demo already runs under $root; stop it first: bash $repo_root/scripts/demo.sh stop $root" >&2
  exit 1
fi
export ZRV_ROOT="$root"

# From here on, a failure (or an interrupt) stops whatever was started.
started_ok=""
trap '[ -n "$started_ok" ] || { echo "demo: stopping what was started under $root" >&2; stop_root > /dev/null 2>&1; }' EXIT
trap 'exit 130' INT TERM

begin_picks
# The trap port is the one above snmpd's unless set: nothing binds it, so it is kept free with it.
if [ -n "${ZRV_DEMO_TRAP_PORT:-}" ]; then
  pick_udp snmp_port ZRV_DEMO_SNMP_PORT 16161 1
  pick_udp trap_port ZRV_DEMO_TRAP_PORT 16162 1
else
  pick_udp snmp_port ZRV_DEMO_SNMP_PORT 16161 2
  trap_port=$((snmp_port + 1))
fi
pick_udp zmax_base ZRV_DEMO_ZMAX_BASE 25375 32
pick_tcp http_port ZRV_DEMO_HTTP_PORT 2301
pick_tcp https_port ZRV_DEMO_HTTPS_PORT 2381
pick event_key ZRV_DEMO_EVENT_QUEUE_KEY 1234 "message queue key" queue_free key_candidate
picked_keys="$picked_keys$event_key "
pick qlsdm_key ZRV_DEMO_QLSDM_SEM_KEY 829 "semaphore key" semaphore_free key_candidate
export ZRV_EVENT_QUEUE_KEY="$event_key" ZRV_QLSDM_SEM_KEY="$qlsdm_key"
mkdir -p "$root/run" "$root/var/log" "$root/opt/zorvan"
end_picks "$snmp_port $trap_port $(seq -s ' ' "$zmax_base" $((zmax_base + 31))) $http_port $https_port" \
  "$event_key $qlsdm_key"
# The logs name users, addresses and devices: readable by their owner's group at most.
chmod 750 "$root/var/log"
cat > "$root/run/demo.settings" <<SETTINGS
ZRV_DEMO_SNMP_PORT=$snmp_port
ZRV_DEMO_TRAP_PORT=$trap_port
ZRV_DEMO_ZMAX_BASE=$zmax_base
ZRV_DEMO_HTTP_PORT=$http_port
ZRV_DEMO_HTTPS_PORT=$https_port
ZRV_DEMO_EVENT_QUEUE_KEY=$event_key
ZRV_DEMO_QLSDM_SEM_KEY=$qlsdm_key
ZRV_DEMO_SERVER=$server
SETTINGS

# Sets KEY in a "KEY<separator>value" settings file, keeping its other lines.
set_setting() {
  local file=$1 key=$2 separator=$3 value=$4
  touch "$file"
  { grep -v "^$key\b" "$file" || true; echo "$key$separator$value"; } > "$file.new"
  mv "$file.new" "$file"
}
set_setting "$root/opt/zorvan/zma.conf" zmaXSocketBase " " "$zmax_base"

# ---- Checks ----

failures=""
# Records a failed check: what, then the lines that say why.
fail_check() {
  local what=$1 why=$2
  failures="$failures
FAILED: $what
$(sed 's/^/    /' <<< "$why")"
}

# The last lines of a log that tell why a program failed (its errors first, else its end).
log_lines() {
  local file=$1
  [ -s "$file" ] || { echo "($file is empty or missing)"; return 0; }
  echo "$file:"
  if grep -qiE 'error|fail|cannot|denied|taken|refus' "$file"; then
    grep -iE 'error|fail|cannot|denied|taken|refus' "$file" | tail -n 8
  else
    tail -n 8 "$file"
  fi
}

# An agent that ends at once because the server has none of its hardware says so on its log: the
# program, the line it logs then (an extended regular expression) and what the server lacks.
no_hardware=(
  "zmascsid|No SCSI controller found|SCSI controllers"
)
declare -A absent=() # program -> why it is not running on this server
# Whether program NAME, started by the demo, still runs. One that has ended is recorded in absent
# when its log says the server has none of its hardware, else as a failure with its log lines.
check_running() {
  local name=$1 pid=${started[$1]} log="$root/var/log/$1.log" entry program pattern what line
  kill -0 "$pid" 2>/dev/null && return 0
  [ -z "${absent[$name]:-}" ] || return 0
  for entry in "${no_hardware[@]}"; do
    IFS='|' read -r program pattern what <<< "$entry"
    [ "$program" = "$name" ] || continue
    line=$(grep -E -m 1 "$pattern" "$log" 2>/dev/null) || continue
    absent[$name]="this server has no $what (\"$line\", $log)"
    return 0
  done
  fail_check "$name (process $pid) has ended" "$(log_lines "$log")"
  return 1
}

# Whether a walk of tree T of the enterprise answers at least one object (waiting for the agents'
# first polls until the checks' deadline); records the failure with the agent's and snmpd's log
# lines otherwise. An agent (process PID) that has ended is left to check_running.
check_tree() {
  local name=$1 tree=$2 pid=$3 log=$4 out=""
  while :; do
    out=$(snmpgetnext -v2c -c public -On -t 1 -r 0 "127.0.0.1:$snmp_port" "$enterprise.$tree" 2>&1 || true)
    grep -q "^\.$enterprise\.$tree\." <<< "$out" && return 0
    kill -0 "$pid" 2>/dev/null || return 0
    [ "$SECONDS" -lt "$deadline" ] || break
    sleep 0.1
  done
  fail_check "snmpd answers no object of $name's tree .$tree ($enterprise.$tree)" \
    "snmpgetnext: $out
$(log_lines "$log")"
  return 1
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

# The port of those on which PATH answers over HTTPS (waits until the checks' deadline for one).
https_port_of() {
  local pid=$1 path=$2 port
  while kill -0 "$pid" 2>/dev/null; do
    for port in $(listening_ports "$pid"); do
      if [ "$(curl -sk --max-time 5 -o /dev/null -w '%{http_code}' "https://127.0.0.1:$port$path")" = 200 ]; then
        echo "$port"
        return 0
      fi
    done
    [ "$SECONDS" -lt "$deadline" ] || break
    sleep 0.1
  done
  return 1
}

# Starts a program in the background with its output appended to its log; its process id is kept
# in run/demo.pids and in started[NAME].
declare -A started=()
start() {
  local name=$1
  shift
  [ -e "$root/var/log/$name.log" ] || install -m 640 /dev/null "$root/var/log/$name.log"
  "$@" >> "$root/var/log/$name.log" 2>&1 < /dev/null &
  started[$name]=$!
  echo $! >> "$root/run/demo.pids"
}

# ---- The simulated server ----

"$bin/zrvsim" --root "$root" --server "$server" --daemon ||
  { fail_check "zrvsim did not start" "$(log_lines "$root/var/log/zrvsim.log")"; echo "$failures" >&2; exit 1; }

# The host's web server settings and an administrator account for this run, shared by the web agent
# and the array tool. The password is random, shown once at the end and stored only as its hash
# (crypt SHA-512, as the web server keeps accounts) in access.conf, mode 0600.
wbem="$root/opt/zorvan/wbem"
account=admin
password=""
if runs zmawebd || runs zrvyelmo; then
  mkdir -p "$wbem/ini"
  set_setting "$wbem/ini/webserver.conf" HttpPort " = " "$http_port"
  set_setting "$wbem/ini/webserver.conf" HttpsPort " = " "$https_port"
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
echo "Simulated server $(basename "$server") running under ZRV_ROOT=$root"
echo
"$bin/zrvsim" ctl --root "$root" list
echo

# The host's system logger on the log socket ROOT/dev/log, writing ROOT/var/log/syslog: started
# before every program that logs there.
syslog="$root/var/log/syslog"
if runs zrvsyslogd; then
  mkdir -p "$root/dev"
  [ -e "$syslog" ] || install -m 640 /dev/null "$syslog"
  start zrvsyslogd "$bin/zrvsyslogd"
fi

# Runs a program once and prints its output under TITLE; a program that fails fails the demo.
run_once() {
  local title=$1 name=$2 out status=0
  shift 2
  out=$("$@" 2>&1) || status=$?
  echo "$title"
  sed 's/^/  /' <<< "$out"
  echo
  [ "$status" -eq 0 ] || fail_check "$name ended with status $status" "$(tail -n 8 <<< "$out")"
}
# The storage path end to end: libYSKA.so -> libzrvimgr.so -> libzrvwexaimgr.so -> /dev/zwexa.
! runs yskacall || run_once "Array controllers found through the device-access library:" yskacall "$bin/yskacall" none
# The array tool's model of each controller, read through the same path.
! runs modelcall || run_once "Array controllers as the array tool reads them:" modelcall "$bin/modelcall" dump

# ---- SNMP: Debian's snmpd with the zmaX master end (zma.so), its trap receiver, the peer managers
# and the agents ----
trees=() # "agent tree" pairs that snmpd must answer
traps="$root/var/log/traps.log"
if runs snmpd; then
  cp -r "$build/hosttree/." "$root/"
  mkdir -p "$root/etc/snmp" "$root/var/lib/net-snmp"
  # The trap receiver on the trap port, started first so that it gets snmpd's first traps. It
  # takes the traps of the community that snmpd sends them with and logs them numerically.
  if runs snmptrapd; then
    [ -e "$traps" ] || install -m 640 /dev/null "$traps"
    install -m 600 /dev/null "$root/etc/snmp/snmptrapd.conf"
    echo "authCommunity log public" > "$root/etc/snmp/snmptrapd.conf"
    SNMP_PERSISTENT_DIR="$root/var/lib/net-snmp" MIBS= /usr/sbin/snmptrapd -C -c "$root/etc/snmp/snmptrapd.conf" \
      -On -n -Lf "$traps" -p "$root/run/snmptrapd.pid" "udp:127.0.0.1:$trap_port" >> "$traps" 2>&1 ||
      fail_check "snmptrapd did not start on 127.0.0.1:$trap_port" "$(log_lines "$traps")"
  fi
  # It holds the write community: its owner's only. snmpd's log is the group's at most.
  install -m 600 /dev/null "$root/etc/snmp/snmpd.conf"
  [ -e "$root/var/log/snmpd.log" ] || install -m 640 /dev/null "$root/var/log/snmpd.log"
  # snmpd logs every priority (its start and stop lines are informational), but not the line
  # "Connection from UDP: ..." it would write for each request: a walk of 1,000 objects would add
  # 1,000 lines, and a long demo's log would grow without end. (Debian's snmpd still reads
  # /etc/hosts.allow and /etc/hosts.deny for each request; no setting of its own stops that.)
  cat > "$root/etc/snmp/snmpd.conf" <<CONF
agentaddress udp:127.0.0.1:$snmp_port
rocommunity public 127.0.0.1
rwcommunity private 127.0.0.1
trapsink 127.0.0.1:$trap_port public
dontLogTCPWrappersConnects yes
dlmod zma $build/lib/zma.so
CONF
  # (Without SMUX, which would take the one port 199 of the machine.)
  SNMP_PERSISTENT_DIR="$root/var/lib/net-snmp" MIBS= /usr/sbin/snmpd -C -I -smux \
    -c "$root/etc/snmp/snmpd.conf" -Lf "$root/var/log/snmpd.log" -p "$root/run/snmpd.pid" \
    >> "$root/var/log/snmpd.log" 2>&1 ||
    fail_check "snmpd did not start" "$(log_lines "$root/var/log/snmpd.log")"
fi
for peer in zmafdtnpeerd zmastorpeerd; do ! runs "$peer" || start "$peer" "$bin/$peer" -f; done
# The foundation stand-in agent: host name, file systems and the alarm table of tree 10.
if runs zrvfdtnd; then
  start zrvfdtnd "$bin/zrvfdtnd" -f
  trees+=("zrvfdtnd 10" "zrvfdtnd 11")
fi
# The storage agents: lspci is the simulated server's stand-in; the demo skips their start-up wait.
storage_started=$(date +%s)
if runs zmascsid; then
  start zmascsid env PATH="$build/simpath:$PATH" ZRV_AGENT_STARTUP_MS="${ZRV_AGENT_STARTUP_MS:-0}" \
    "$bin/zmascsid" -f -p 30
  trees+=("zmascsid 5")
fi
if runs zmaided; then
  start zmaided env PATH="$build/simpath:$PATH" ZRV_AGENT_STARTUP_MS="${ZRV_AGENT_STARTUP_MS:-0}" \
    "$bin/zmaided" -f -p 30
  trees+=("zmaided 14")
fi
# The array-controller agent: the array controllers, their drives and logical drives (tree .3).
if runs zmaarrayd; then
  start zmaarrayd env ZRV_AGENT_STARTUP_MS="${ZRV_AGENT_STARTUP_MS:-0}" "$bin/zmaarrayd" -f -p 30
  trees+=("zmaarrayd 3" "zmaarrayd 8")
fi
# The NIC agent answers tree 18 itself and follows the simulated server's link messages.
if runs zmanicd; then
  start zmanicd "$bin/zmanicd"
  trees+=("zmanicd 18")
fi
# The event-log daemon collects the array controllers' events every 15 s.
! runs zmaeventd || start zmaeventd "$bin/zmaeventd"
# The fibre-array agent: storage systems behind the host controllers (trees .16 and .8); it
# reads the controllers' events from the event-log daemon's queue. On a server without fibre
# storage it shows only its own objects there.
if runs zmafcad; then
  start zmafcad env ZRV_AGENT_STARTUP_MS="${ZRV_AGENT_STARTUP_MS:-0}" "$bin/zmafcad" -f -p 30
  trees+=("zmafcad 16")
fi

# What started must answer within ZRV_DEMO_WAIT seconds (60) from here.
deadline=$((SECONDS + ${ZRV_DEMO_WAIT:-60}))

# The web agent, with the embedded web server on the settings' ports: it answers before the array
# tool starts, so that it has them.
webagent_port=""
if runs zmawebd; then
  start zmawebd "$bin/zmawebd" -f
  webagent_port=$(https_port_of "${started[zmawebd]}" /zrvlogin.htm) || webagent_port=""
fi

# The array configuration tool: its installation tree under the host root, the daemon on the
# simulated server.
yelmo="$root$yelmo_dir/bin/zrvyelmo"
yelmo_started=""
if runs zrvyelmo; then
  mkdir -p "$root$yelmo_dir"
  cp -r "$build/share/zrvyelmo/bin" "$build/share/zrvyelmo/html" "$root$yelmo_dir/"
  mkdir -p "$root$yelmo_dir/locks"
  for name in $yelmo_names; do [ -e "$root$yelmo_dir/locks/$name" ] || : > "$root$yelmo_dir/locks/$name"; done
  # Semaphore keys keep only the low 16 bits of a key file's inode, so they may meet the sets of
  # another installation on this machine ("already running" while no daemon of this root runs):
  # the key files are then made anew, with new inodes, and the start tried again.
  for _ in 1 2 3 4 5; do
    if timeout 120 "$yelmo" > "$root/run/zrvyelmo.out" 2> "$root/run/zrvyelmo.err"; then
      yelmo_started=yes
      break
    fi
    grep -q "already running" "$root/run/zrvyelmo.err" && [ -z "$(yelmo_daemon)" ] || break
    for name in $yelmo_names; do
      : > "$root$yelmo_dir/locks/$name.new"
      mv "$root$yelmo_dir/locks/$name.new" "$root$yelmo_dir/locks/$name"
    done
  done
fi

# ---- What runs: every daemon alive, every agent's tree walked, both web servers answering ----
zrvsim_pid=""
for pid in $(root_processes); do
  read -r comm 2>/dev/null < "/proc/$pid/comm" || continue
  [ "$comm" = zrvsim ] && zrvsim_pid=$pid
done
[ -n "$zrvsim_pid" ] || fail_check "zrvsim has ended" "$(log_lines "$root/var/log/zrvsim.log")"
if runs snmptrapd && runs snmpd && [[ "$failures" != *"FAILED: snmptrapd did not start"* ]]; then
  trapd_pid=$(cat "$root/run/snmptrapd.pid" 2>/dev/null || true)
  if [ -z "$trapd_pid" ] || ! kill -0 "$trapd_pid" 2>/dev/null; then
    fail_check "snmptrapd, the trap receiver on 127.0.0.1:$trap_port, is not running" "$(log_lines "$traps")"
  fi
fi
if runs snmpd && [[ "$failures" != *"FAILED: snmpd did not start"* ]]; then
  snmpd_pid=$(cat "$root/run/snmpd.pid" 2>/dev/null || true)
  if [ -z "$snmpd_pid" ] || ! kill -0 "$snmpd_pid" 2>/dev/null; then
    fail_check "snmpd is not running" "$(log_lines "$root/var/log/snmpd.log")"
    trees=()
  elif grep -qE "dlopen|dlsym|^zma: (cannot|registration)" "$root/var/log/snmpd.log"; then
    # The master end did not load, or loaded without its socket: no agent's tree can answer.
    fail_check "snmpd's zmaX master end (zma.so, base port $zmax_base) is not serving" \
      "$root/var/log/snmpd.log:
$(grep -E "dlopen|dlsym|^zma: (cannot|registration)|bind\(\) failed" "$root/var/log/snmpd.log" | tail -n 8)"
    trees=()
  fi
else
  trees=()
fi
unanswered=""
for pair in "${trees[@]}"; do
  read -r name tree <<< "$pair"
  check_tree "$name" "$tree" "${started[$name]}" "$root/var/log/$name.log" || unanswered=yes
done
[ -z "$unanswered" ] || fail_check "snmpd's log" "$(log_lines "$root/var/log/snmpd.log")"
if runs zmawebd && [ -z "$webagent_port" ]; then
  fail_check "the web agent zmawebd does not answer over HTTPS" "$(log_lines "$root/var/log/zmawebd.log")"
fi
yelmo_port=""
if runs zrvyelmo; then
  daemon=$(yelmo_daemon)
  if [ -z "$yelmo_started" ] || [ -z "$daemon" ] || ! yelmo_port=$(https_port_of "$daemon" /zrvlogin.htm); then
    fail_check "the array tool zrvyelmo does not answer over HTTPS" \
      "$( { sed 's/\r$//' "$root/run/zrvyelmo.out"; sed 's/\r$//' "$root/run/zrvyelmo.err"; } 2>/dev/null | tail -n 8)"
    yelmo_port=""
  elif ! curl -sk --max-time 30 "https://127.0.0.1:$yelmo_port/ZAK-QV/ZAK-QV.htm" | grep -q 'id="loginLink"'; then
    fail_check "the array tool's address https://127.0.0.1:$yelmo_port/ZAK-QV/ZAK-QV.htm shows no login page" \
      "$(sed 's/\r$//' "$root/run/zrvyelmo.err" 2>/dev/null | tail -n 8)"
  fi
fi
# ---- The storage agents' trees ----
# A storage agent writes its tree over its first polls: the array agent its drives and logical
# drives in its second poll, the IDE agent its disks in its first timed poll, each 30 s after its
# start-up. Each logs "first full poll done" once it has written every object of its tree; so that
# a walk right after the demo returns finds the whole tree, the demo waits for that line of every
# storage agent it started (at most ZRV_DEMO_POLL_WAIT seconds, 300), and names those still polling
# when the wait runs out instead of failing. One that ends meanwhile is left to check_running.
polling=""
for name in zmascsid zmaided zmaarrayd zmafcad; do
  # (One that has ended already, the SCSI agent on a server without SCSI controllers, is not waited for.)
  [ -n "${started[$name]:-}" ] && kill -0 "${started[$name]}" 2>/dev/null && polling="$polling $name"
done
if [ -n "$polling" ] && [ -z "$failures" ]; then
  poll_wait=${ZRV_DEMO_POLL_WAIT:-300}
  waited_from=$SECONDS
  echo "Waiting for the storage agents' first full polls (at most $poll_wait s):$polling"
  declare -A poll_done=() # agent -> seconds from the storage agents' start to its line (its time stamp)
  while :; do
    left=""
    for name in $polling; do
      if line=$(grep -m 1 "first full poll done" "$root/var/log/$name.log" 2>/dev/null); then
        at=$(date -d "$(cut -c1-15 <<< "$line")" +%s 2>/dev/null) || at=$(date +%s)
        poll_done[$name]=$((at > storage_started ? at - storage_started : 0))
      elif kill -0 "${started[$name]}" 2>/dev/null; then
        left="$left $name"
      fi
    done
    polling=$left
    [ -n "$polling" ] && [ "$SECONDS" -lt $((waited_from + poll_wait)) ] || break
    sleep 0.2
  done
  done_list=""
  for name in zmascsid zmaided zmaarrayd zmafcad; do
    [ -z "${poll_done[$name]:-}" ] || done_list="$done_list, $name ${poll_done[$name]} s"
  done
  [ -z "$done_list" ] ||
    echo "  first full poll done, from the agents' start:${done_list#,}; the demo waited $((SECONDS - waited_from)) s"
  declare -A tree_of=([zmascsid]=".5" [zmaided]=".14" [zmaarrayd]=".3 and .8" [zmafcad]=".16")
  for name in $polling; do
    echo "  $name is still polling after $(($(date +%s) - storage_started)) s: its tree ${tree_of[$name]} is not" \
      "complete yet; walk it again in a minute (its log: $root/var/log/$name.log)"
  done
  echo
fi

# Last, once every agent has had its first poll: every program the demo started still runs, or has
# ended because the server has none of its hardware.
for name in "${!started[@]}"; do check_running "$name" || true; done

if [ -n "$failures" ]; then
  echo "The demo on $(basename "$server") under $root did not start:$failures" >&2
  exit 1
fi
started_ok=yes
# Its ports and keys stay taken for other demos while any of its programs runs.
[ -z "$picks_file" ] || printf 'pid %s\n' $(root_processes) >> "$picks_file"

# ---- How to use what runs ----
echo "Ports and keys of this demo (also in $root/run/demo.settings):"
echo "  snmpd 127.0.0.1:$snmp_port, traps to 127.0.0.1:$trap_port, zmaX base port $zmax_base"
echo "  web server settings HTTP $http_port, HTTPS $https_port"
echo "  event queue key $event_key, QLogic semaphore key $qlsdm_key"
echo
if [ -n "${!absent[*]}${ZRV_DEMO_SKIP:-}$web_skip" ]; then
  echo "Not running:"
  for name in "${!absent[@]}"; do echo "  $name: not started: ${absent[$name]}"; done
  for name in ${ZRV_DEMO_SKIP:-}; do echo "  $name: not started: skipped (ZRV_DEMO_SKIP)"; done
  for name in $web_skip; do echo "  $name: not started: skipped (ZRV_DEMO_WEB=no)"; done
  echo
fi
# Whether program NAME runs now, started by this demo.
running() { [ -n "${started[$1]:-}" ] && [ -z "${absent[$1]:-}" ]; }
if runs snmpd; then
  walk="snmpwalk -v2c -c public -On 127.0.0.1:$snmp_port"
  echo "snmpd (with the zmaX master end) on 127.0.0.1:$snmp_port, peer managers zmafdtnpeerd and zmastorpeerd"
  echo "Walk the enterprise tree:  $walk $enterprise"
  ! running zrvfdtnd ||
    echo "  foundation stand-in zrvfdtnd (file systems .11.2.4, alarm table .10.2.2; zrvsim ctl --root $root fs used 3 <MB>)"
  ! running zmascsid || echo "  SCSI agent zmascsid (SCSI tree .5):  $walk $enterprise.5"
  ! running zmaided || echo "  IDE agent zmaided (IDE tree .14):  $walk $enterprise.14"
  ! running zmaarrayd ||
    echo "  array-controller agent zmaarrayd (drive-array tree .3, storage systems .8):  $walk $enterprise.3"
  ! running zmafcad ||
    echo "  fibre-array agent zmafcad (fibre-array tree .16):  $walk $enterprise.16"
  if running zmanicd; then
    echo "  NIC agent zmanicd (tree .18):  $walk $enterprise.18"
    echo "  Take a link down:  $bin/zrvsim ctl --root $root nic link eth2 down"
  fi
  if running snmptrapd || [ -n "${trapd_pid:-}" ]; then
    echo "Traps (snmptrapd on 127.0.0.1:$trap_port):  tail -f $traps"
  fi
  echo
fi
if running zrvsyslogd; then
  echo "Syslog lines (the log socket $root/dev/log):  tail -f $syslog"
  ! running zmaeventd ||
    echo "  the event-log daemon zmaeventd logs the array controllers' events there (it reads them every 15 s)"
fi
if running zmaarrayd || running zmaeventd; then
  echo "Pull a drive of a logical drive (controller 0, bus 0, target 2) and follow its traps and syslog lines:"
  echo "  $bin/zrvsim ctl --root $root wexa pull 0 0 2"
fi
echo
if [ -n "$webagent_port" ]; then
  echo "Web agent zmawebd:  https://127.0.0.1:$webagent_port/webagent/index.tpl  (log in as $account)"
  echo
fi
if [ -n "$yelmo_port" ]; then
  sed 's/\r$//; s/^/  /' "$root/run/zrvyelmo.out"
  echo "Array configuration tool zrvyelmo:  https://127.0.0.1:$yelmo_port/ZAK-QV/ZAK-QV.htm"
  echo "  (installed in $root$yelmo_dir; YELMO_BIN_INSTALLATION_DIR=$YELMO_BIN_INSTALLATION_DIR"
  echo "  YELMO_LOCK_FILES_DIR=$YELMO_LOCK_FILES_DIR ZRV_ROOT=$root)"
  echo
fi
if [ -n "$password" ]; then
  echo "Account for this run:  $account  password $password"
  echo "  (administrator; shown only here, its hash is in $wbem/ini/access.conf)"
  echo
fi

echo "Change the hardware:  $bin/zrvsim ctl --root $root help"
echo "Stop everything:      bash $repo_root/scripts/demo.sh stop $root"
