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
# Every test program once whole, shuffled and repeated (entries whole:PROGRAM), and each test alone
# where that whole run does not stand in for it (cmake/Zrv.cmake says where and why; the tests it
# stands in for carry the label replaced-by-whole), beside the browser, demo and script tests.
ctest --preset asan -j "$jobs" -LE replaced-by-whole || status=$?
t2=$(date +%s)
# Every fuzz target once over its seed corpus and saved crash inputs (a regression run, no fuzzing).
bash fuzz/run.sh regress || status=$?
t3=$(date +%s)
echo "build time: $((t1 - t0)) s, test time: $((t2 - t1)) s, fuzz regression: $((t3 - t2)) s"
exit $status
