#!/usr/bin/env bash
# Builds the fuzz targets (Debian's clang, libFuzzer, ASan + UBSan) into build-fuzz/ and runs them.
#
#   bash fuzz/run.sh [TARGET|all] [SECONDS]   fuzz each target for SECONDS (default 60); new
#                                             inputs go to build-fuzz/corpus/TARGET, a crash input
#                                             to fuzz/crashes/TARGET/ (check it in once mended)
#   bash fuzz/run.sh regress                  run every target once over its seed corpus and its
#                                             saved crash inputs (what scripts/test.sh runs)
#   bash fuzz/run.sh build                    build only
set -euo pipefail
source "$(dirname "$0")/../scripts/env.sh"
cd "$repo_root"

targets=(http_request template_tags zmax_master zmax_peer registry_object mailbox_message deploy_frame server_file
         webagent_mib webagent_form controller_event zasm_nodes zmhp_node)
what="${1:-all}"
seconds="${2:-60}"
build=build-fuzz
fuzz_jobs="${FUZZ_JOBS:-$(( jobs > 4 ? 4 : jobs ))}"

cmake -S . -B "$build" -G Ninja \
  -DCMAKE_C_COMPILER=clang -DCMAKE_CXX_COMPILER=clang++ \
  -DCMAKE_BUILD_TYPE=Debug -DCMAKE_C_FLAGS_DEBUG="-g -O1" -DCMAKE_CXX_FLAGS_DEBUG="-g -O1" \
  -DCMAKE_C_FLAGS="-fsanitize=fuzzer-no-link" -DCMAKE_CXX_FLAGS="-fsanitize=fuzzer-no-link" \
  -DZRV_SANITIZE=ON -DZRV_TESTS=OFF -DZRV_FUZZ=ON >/dev/null
if [ "$what" = all ] || [ "$what" = regress ] || [ "$what" = build ]; then
  cmake --build "$build" --target fuzz_targets -j "$fuzz_jobs"
else
  cmake --build "$build" --target "fuzz_$what" -j "$fuzz_jobs"
fi
[ "$what" = build ] && exit 0

# Sanitizer reports end the run with an error; leaks count too.
export ASAN_OPTIONS="${ASAN_OPTIONS:-detect_leaks=1:abort_on_error=0}"
export UBSAN_OPTIONS="${UBSAN_OPTIONS:-print_stacktrace=1:halt_on_error=1}"
# Each run has its own host root and scratch directory, removed at the end.
scratch="$(mktemp -d)"
trap 'rm -rf "$scratch"' EXIT
mkdir -p "$scratch/root" "$scratch/tmp"
export ZRV_ROOT="$scratch/root" TMPDIR="$scratch/tmp"

if [ "$what" = regress ]; then
  status=0
  for t in "${targets[@]}"; do
    inputs=(fuzz/corpus/"$t")
    [ -d fuzz/crashes/"$t" ] && inputs+=(fuzz/crashes/"$t")
    if "$build"/fuzz/"$t" -runs=0 "${inputs[@]}" >"$build/regress-$t.log" 2>&1; then
      echo "fuzz regression: $t passed ($(ls "${inputs[@]}" | grep -vc ':$') inputs)"
    else
      echo "fuzz regression: $t FAILED; its output follows" >&2
      tail -n 60 "$build/regress-$t.log" >&2
      status=1
    fi
  done
  exit $status
fi

[ "$what" = all ] && list=("${targets[@]}") || list=("$what")
status=0
for t in "${list[@]}"; do
  mkdir -p "$build/corpus/$t" "fuzz/crashes/$t"
  log="$build/fuzz-$t.log"
  if "$build"/fuzz/"$t" -max_total_time="$seconds" -print_final_stats=1 \
      -artifact_prefix="fuzz/crashes/$t/" "$build/corpus/$t" fuzz/corpus/"$t" >"$log" 2>&1; then
    result=ok
  else
    result="FAILED (see $log and fuzz/crashes/$t/)"
    status=1
  fi
  runs=$(grep -o 'stat::number_of_executed_units: *[0-9]*' "$log" | grep -o '[0-9]*$' | tail -1)
  echo "fuzz: $t ${seconds}s: ${runs:-?} executions, $(ls "$build/corpus/$t" | wc -l) corpus inputs: $result"
  rmdir "fuzz/crashes/$t" 2>/dev/null || true
done
exit $status
