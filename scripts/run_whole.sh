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
program="$1"
logs="$2"
seconds="${3:-1800}"
reason="${4:-}"
name="$(basename "$program")"
if [ -n "$reason" ]; then
  echo "whole: $name is not run whole (its tests run alone): $reason"
  exit 77
fi
mkdir -p "$logs"
log="$logs/$name.log"
# A hang ends this run, not the caller's: the caller's own limit is longer.
timeout --kill-after=30 "$seconds" "$program" --gtest_shuffle --gtest_repeat=2 >"$log" 2>&1
status=$?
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
