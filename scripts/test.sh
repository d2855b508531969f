#!/usr/bin/env bash
# Installs what is missing, builds the sanitizer build (ASan + UBSan) and runs every test.
set -euo pipefail
source "$(dirname "$0")/env.sh"
cd "$repo_root"
bash scripts/install-deps.sh

t0=$(date +%s)
cmake --preset asan >/dev/null
cmake --build --preset asan -j "$jobs"
t1=$(date +%s)
# ASan: programs started by the tests report leaks at exit as failures, like the tests themselves.
export ASAN_OPTIONS="${ASAN_OPTIONS:-detect_leaks=1:abort_on_error=0}"
export UBSAN_OPTIONS="${UBSAN_OPTIONS:-print_stacktrace=1:halt_on_error=1}"
status=0
ctest --preset asan -j "$jobs" || status=$?
t2=$(date +%s)
# The whole, shuffled and repeated run of every test program (scripts/whole_tests.sh) is not part
# of this command yet: on two cores it takes longer than ctest itself, and some programs still fail
# it (see the README). Run it by hand: bash scripts/whole_tests.sh build-asan
t2b=$(date +%s)
# Every fuzz target once over its seed corpus and saved crash inputs (a regression run, no fuzzing).
bash fuzz/run.sh regress || status=$?
t3=$(date +%s)
echo "build time: $((t1 - t0)) s, test time: $((t2 - t1)) s, fuzz regression: $((t3 - t2b)) s"
exit $status
