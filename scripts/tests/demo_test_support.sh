# Sourced by the tests of the demo: a check that counts failures, and the processes of a host root.

failures=0
# check DESCRIPTION COMMAND...: runs the command and reports it as ok or FAILED.
check() {
  local what=$1
  shift
  if "$@"; then echo "ok: $what"; else echo "FAILED: $what"; failures=$((failures + 1)); fi
}

# within SECONDS COMMAND...: runs the command until it succeeds, at most SECONDS long (what the
# agents serve may come a while after they start on a loaded machine); whether it did.
within() {
  local end=$((SECONDS + $1))
  shift
  until "$@"; do
    [ "$SECONDS" -lt "$end" ] || return 1
    sleep 1
  done
}

# guard_directory DIR BUILD_DIR: when this script ends, however it ends (SIGKILL at ctest's time
# limit included), the build's root guard ends every process still running under DIR (ZRV_ROOT or
# an argument naming DIR or a path in it: the demos' roots inside it) and removes DIR.
guard_directory() {
  [ -x "$2/bin/zrvtestguard" ] || return 0
  "$2/bin/zrvtestguard" "$1" $$ < /dev/null > /dev/null 2>&1 &
}

# The processes that run with the host root ROOT ("pid name" lines).
processes_of() {
  local p
  for p in /proc/[0-9]*; do
    if { tr '\0' '\n' < "$p/environ"; } 2>/dev/null | grep -qxF "ZRV_ROOT=$1"; then
      echo "${p#/proc/} $(cat "$p/comm" 2>/dev/null)"
    fi
  done
  return 0
}

# Whether nothing uses loopback TCP port PORT (any state but TIME_WAIT).
tcp_port_free() {
  local hex
  hex=$(printf '%04X' "$1")
  ! awk -v hex="$hex" 'FNR > 1 { split($2, a, ":"); if (a[2] == hex && $4 != "06") { found = 1; exit } }
    END { exit !found }' /proc/net/tcp /proc/net/tcp6 2>/dev/null
}

source "$(dirname "${BASH_SOURCE[0]}")/../demo_picks.sh"

# Whether a running demo of this machine listed a port of the block of 32 from PORT as its own: it
# binds them only as its programs start.
demo_listed() {
  local first=$1 list port
  for list in "$picks_dir"/demo.*; do
    [ -f "$list" ] && picks_running "$list" || continue
    for port in $(picks_values "$list" ports); do
      [ "$port" -lt "$first" ] || [ "$port" -ge $((first + 32)) ] || return 0
    done
  done
  return 1
}

# reserve_port_block VAR: sets VAR to the first of 32 loopback ports that no other test process is
# handed while this shell runs, and whose first two are free now. Test processes share the ports
# below the ephemeral range in blocks of 32 from 10000 on, each held through the lock of its file
# in /tmp/zrv-test-ports (as the C++ tests' port helper takes them): the lock stays with this shell
# (and what it starts) until it ends. Not called in a command substitution, which would drop it.
reserve_port_block() {
  local var=$1 first=10000 low blocks block fd attempt
  low=$(awk '{ print $1 }' /proc/sys/net/ipv4/ip_local_port_range 2>/dev/null) || low=32768
  [ -n "$low" ] && [ "$low" -gt $((first + 64)) ] || low=32768
  blocks=$(((low - 1 - first) / 32))
  mkdir -p -m 1777 /tmp/zrv-test-ports 2>/dev/null || true
  for ((attempt = 0; attempt < 1000; attempt++)); do
    block=$(((RANDOM * 32768 + RANDOM) % blocks))
    ! demo_listed $((first + block * 32)) || continue
    exec {fd}<> "/tmp/zrv-test-ports/$block" 2>/dev/null || continue
    if flock -n "$fd" && tcp_port_free $((first + block * 32)) && tcp_port_free $((first + block * 32 + 1)); then
      printf -v "$var" %s $((first + block * 32))
      return 0
    fi
    exec {fd}>&-
  done
  echo "no free block of loopback ports" >&2
  return 1
}
