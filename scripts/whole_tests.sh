#!/usr/bin/env bash
# Runs every test program of a build whole, in a shuffled order and twice over
# (--gtest_shuffle --gtest_repeat=2), beside ctest's run of each test alone: a test that leaves
# state behind for the next one, or needs an earlier one's, fails here.
#
#   bash scripts/whole_tests.sh [BUILD_DIR]   (default build-asan)
#
# Programs run $jobs at a time; each one's output goes to BUILD_DIR/whole/PROGRAM.log and the
# output of a failing one is shown. The shuffle's seed is printed in each log (--gtest_random_seed
# repeats an order).
set -uo pipefail
source "$(dirname "$0")/env.sh"
cd "$repo_root"
build="${1:-build-asan}"
logs="$build/whole"
rm -rf "$logs"
mkdir -p "$logs"
export ASAN_OPTIONS="${ASAN_OPTIONS:-detect_leaks=1:abort_on_error=0}"
export UBSAN_OPTIONS="${UBSAN_OPTIONS:-print_stacktrace=1:halt_on_error=1}"
export logs

# Programs that cannot yet run whole and shuffled, each with the reason; ctest still runs each of
# their tests alone. "unshuffled" runs the program whole in its own order, "alone" leaves it to
# ctest. Keep this list short: mend the fixture and take the program off.
declare -A exempt=(
)
for name in $(printf '%s\n' "${!exempt[@]}" | sort); do
  case "${exempt[$name]%%:*}" in
    alone) how="not run whole, only each test alone under ctest" ;;
    *) how="run whole but not shuffled" ;;
  esac
  echo "whole: $name is $how: ${exempt[$name]#*: }"
done
export EXEMPT_LIST
EXEMPT_LIST="$(for name in "${!exempt[@]}"; do echo "$name ${exempt[$name]%%:*}"; done)"

run_one() {
  local program="$1" name mode args=(--gtest_shuffle --gtest_repeat=2)
  name="$(basename "$program")"
  mode="$(awk -v n="$name" '$1 == n { print $2 }' <<<"$EXEMPT_LIST")"
  if [ "$mode" = alone ]; then
    echo "whole: $name left to ctest"
    return 0
  fi
  [ "$mode" = unshuffled ] && args=(--gtest_repeat=2)
  # A whole program gets the time ctest gives one of its tests, twice over for the repeat, plus
  # a margin: a hang ends it rather than the run.
  if timeout --kill-after=30 1800 "$program" "${args[@]}" >"$logs/$name.log" 2>&1; then
    echo "whole: $name passed"
  else
    echo "whole: $name FAILED ($logs/$name.log)"
    return 1
  fi
}
export -f run_one

status=0
sort "$build/tests/gtest_programs.txt" |
  xargs -P "$jobs" -I{} bash -c 'run_one {}' > "$logs/summary.txt" || status=1
grep -c "passed$" "$logs/summary.txt" | sed 's/^/whole: programs passed: /'
if grep -q FAILED "$logs/summary.txt"; then
  status=1
  for f in $(grep FAILED "$logs/summary.txt" | sed 's/.*(\(.*\))$/\1/'); do
    echo "---- $f" >&2
    grep -E '^\[  FAILED  \]|ERROR: |runtime error|Note: Randomizing' "$f" | head -n 20 >&2
    tail -n 30 "$f" >&2
  done
fi
exit $status
