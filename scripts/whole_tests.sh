#!/usr/bin/env bash
# Runs every test program of a build whole, in a shuffled order and twice over
# (--gtest_shuffle --gtest_repeat=2): the ctest entries whole:PROGRAM (label whole), which the test
# command runs too. A test that leaves state behind for the next one, or needs an earlier one's,
# fails here.
#
#   bash scripts/whole_tests.sh [BUILD_DIR]   (default build-asan)
#
# Each program's output goes to BUILD_DIR/whole/PROGRAM.log; a failing one shows its shuffle seed
# (--gtest_random_seed repeats the order), its failing tests and the end of its log.
set -uo pipefail
source "$(dirname "$0")/env.sh"
cd "$repo_root"
build="${1:-build-asan}"
export ASAN_OPTIONS="${ASAN_OPTIONS:-detect_leaks=1:abort_on_error=0}"
export UBSAN_OPTIONS="${UBSAN_OPTIONS:-print_stacktrace=1:halt_on_error=1}"
exec ctest --test-dir "$build" -L '^whole$' -j "$jobs" --output-on-failure
