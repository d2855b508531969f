#!/usr/bin/env bash
# The storage path benchmark in one command: builds the normal (optimised) build's storage path
# and runs storage_bench, which prints the measurements and then the ratios.
#   bash bench/storage/run.sh [--runs N]
set -euo pipefail
cd "$(dirname "$0")/../.."
source scripts/env.sh
bash scripts/install-deps.sh >/dev/null
cmake --preset default >/dev/null
cmake --build --preset default -j4 --target storage_bench >/dev/null
exec build/bin/storage_bench "$@"
