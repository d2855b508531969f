#!/usr/bin/env bash
# Runs one GoogleTest program whole: every test in one process, in a shuffled order and twice over
# (--gtest_shuffle --gtest_repeat=2). A test that leaves state behind for the next one fails here,
# and so does one that needs an earlier one's when the order puts it first. ctest runs this as the
# entry whole:PROGRAM of each program (label whole).
#
#   bash scripts/run_whole.sh PROGRAM LOG_DIR [SECONDS [REASON]]
#
# The whole output goes to LOG_DIR/PROGRAM.log. A failing run prints the shuffle's seed with the
# command that repeats its order, the failing tests, any sanitizer report and the end of the log.
# With a REASON the program is not run whole: the reason is printed and the exit status is 77,
# which ctest reports as skipped.
set -uo pipefail
# The run ends with its caller. If ctest is interrupted or ended, this script gets SIGTERM (through
# the parent-death signal, which setpriv sets before this script starts again under it) or the
# terminal's SIGINT, and ends the program's process group: the program and what it started.
if [ -z "${ZRV_WHOLE_WATCHED:-}" ] && command -v setpriv >/dev/null; then
  ZRV_WHOLE_WATCHED=1 exec setpriv --pdeathsig TERM bash "$0" "$@"
fi
unset ZRV_WHOLE_WATCHED
program="$1"
logs="$2"
seconds="${3:-2700}"
reason="${4:-}"
name="$(basename "$program")"
if [ -n "$reason" ]; then
  echo "whole: $name is not run whole (its tests run alone): $reason"
  exit 77
fi
mkdir -p "$logs"
log="$logs/$name.log"
# A hang ends this run, not the caller's: the caller's own limit is longer. timeout runs the program
# in a process group of its own (so it can end what the program started), which the terminal's
# signals do not reach; the traps below end that group when this script is ended.
timeout --kill-after=30 "$seconds" "$program" --gtest_shuffle --gtest_repeat=2 >"$log" 2>&1 &
group=$!
end_group() {
  trap '' INT TERM HUP
  kill -TERM -- "-$group" 2>/dev/null || kill -TERM "$group" 2>/dev/null
  # At most 10 s for the program's own ending, then the rest of the group is killed.
  for _ in $(seq 1 100); do
    kill -0 -- "-$group" 2>/dev/null || break
    sleep 0.1
  done
  kill -KILL -- "-$group" 2>/dev/null
  echo "whole: $name was stopped with its caller (signal $1); its log so far: $log"
  exit $((128 + $1))
}
trap 'end_group 2' INT
trap 'end_group 15' TERM
trap 'end_group 1' HUP
wait "$group"
status=$?
trap - INT TERM HUP
if [ $status -eq 0 ]; then
  echo "whole: $name passed ($(grep -c '^\[       OK \]' "$log") test runs)"
  exit 0
fi
[ $status -eq 124 ] && echo "whole: $name did not end within $seconds s"
seed="$(sed -n 's/^Note: Randomizing tests. orders with a seed of \([0-9]*\).*/\1/p' "$log" | head -n 1)"
echo "whole: $name FAILED (exit status $status), log $log"
echo "whole: the same order again: $program --gtest_shuffle --gtest_repeat=2 --gtest_random_seed=$seed"
echo "---- failing tests"
grep -E '^\[  FAILED  \] [^ ]+\.[^ ]+' "$log" | sed 's/ ([0-9]* ms)$//' | sort -u
if ! grep -q '^\[  FAILED  \]' "$log"; then
  echo "(none reported: the program ended during the test below)"
  grep -E '^\[ RUN      \]' "$log" | tail -n 1
fi
echo "---- sanitizer and runtime errors"
grep -E -A 12 '^==[0-9]+==ERROR|runtime error' "$log" | head -n 60
echo "---- end of the log"
tail -n 40 "$log"
exit 1
