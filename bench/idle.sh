#!/usr/bin/env bash
# What the suite costs at rest, one command (never a test):
#   bash bench/idle.sh [seconds] [server]
# Starts the demo (the normal build; ZRV_DEMO_BUILD_DIR names another build tree) on a server file
# (default.json), lets it settle, then reads every demo process's CPU time (/proc/PID/stat) and its
# threads' context switches (/proc/PID/task/*/status) over `seconds` (60) while nobody asks it
# anything. Prints each process's share of a core and wake-ups a second, then the product's
# daemons together against their budget of 0.3% of a core; zrvsim (the simulated server), zrvfdtnd
# (the foundation stand-in), zrvsyslogd, snmpd and snmptrapd are the stand-ins and Debian's
# programs around them, shown but not counted.
set -euo pipefail
source "$(dirname "$0")/../scripts/env.sh"
cd "$repo_root"
seconds="${1:-60}"
server="${2:-default.json}"
settle="${ZRV_IDLE_SETTLE:-20}"
hz=$(getconf CLK_TCK)

work=$(mktemp -d "${TMPDIR:-/tmp}/zrv-idle.XXXXXX")
root="$work/root"
cleanup() {
  bash scripts/demo.sh stop "$root" > /dev/null 2>&1 || true
  rm -rf "$work"
}
trap cleanup EXIT
trap 'exit 130' INT TERM
mkdir -p "$root"
if ! bash scripts/demo.sh "$root" "$server" > "$work/demo.log" 2>&1; then
  cat "$work/demo.log" >&2
  exit 1
fi
sleep "$settle"

programs=" zrvsim zrvsyslogd snmptrapd snmpd zmafdtnpeerd zmastorpeerd zrvfdtnd zmascsid zmaided zmaarrayd zmanicd zmaeventd zmafcad zmawebd zrvyelmo "
standins=" zrvsim zrvfdtnd zrvsyslogd snmptrapd snmpd "

# "pid name ticks switches" for every demo process of this root.
sample() {
  local p comm ticks switches
  for p in /proc/[0-9]*; do
    read -r comm 2>/dev/null < "$p/comm" || continue
    [[ "$programs" == *" $comm "* ]] || continue
    { tr '\0' '\n' < "$p/environ"; } 2>/dev/null | grep -qxF "ZRV_ROOT=$root" || continue
    # utime and stime: fields 14 and 15, counted after the name's closing parenthesis.
    ticks=$(sed 's/.*) //' "$p/stat" 2>/dev/null | awk '{ print $12 + $13 }') || continue
    switches=$(cat "$p"/task/*/status 2>/dev/null | awk '/^(voluntary|nonvoluntary)_ctxt_switches/ { n += $2 } END { print n + 0 }')
    echo "${p#/proc/} $comm $ticks $switches"
  done
}

sample > "$work/before"
sleep "$seconds"
sample > "$work/after"

printf '\n%-14s %8s %12s %14s\n' "process" "pid" "% of a core" "wake-ups/s"
product_ticks=0
product_switches=0
while read -r pid comm ticks switches; do
  read -r _ _ ticks0 switches0 < <(grep "^$pid " "$work/before") || continue
  dt=$((ticks - ticks0))
  ds=$((switches - switches0))
  # Hundredths of a percent, in integers (ticks of 1/hz s over `seconds`).
  share=$((dt * 10000 / (hz * seconds)))
  printf '%-14s %8d %9d.%02d %14d.%01d\n' "$comm" "$pid" $((share / 100)) $((share % 100)) $((ds / seconds)) $((ds * 10 / seconds % 10))
  if [[ "$standins" != *" $comm "* ]]; then
    product_ticks=$((product_ticks + dt))
    product_switches=$((product_switches + ds))
  fi
done < <(sort -k2 "$work/after")
share=$((product_ticks * 10000 / (hz * seconds)))
echo
printf 'product daemons together: %d.%02d%% of a core, %d wake-ups/s over %d s; budget 0.30%%: ratio %d.%02d\n' \
  $((share / 100)) $((share % 100)) $((product_switches / seconds)) "$seconds" $((share / 30)) $((share * 100 / 30 % 100))
