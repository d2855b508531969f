#!/usr/bin/env bash
# The array tool's web side, one command: makes the normal (optimised) build and runs the benchmark.
#   bash bench/yelmo/run.sh [rounds]
# zrvyelmo is installed under a temporary host root and started on default.json, then on
# wexa-8x64-32ld.json (8 controllers of 4 ports x 16 drives); a logged-in administrator's
# kept-alive HTTPS connection times the first controller's configuration view and property page, and
# the property page posted during a discovery against the same post outside one. The ratios come
# last. Not a test: nothing here is run by CI.
# Measured on a shared, loaded 8-core machine (normal build, 20 rounds, median ms, default.json /
# wexa-8x64-32ld.json): configuration view 2.6 / 9.6, property page 2.8 / 3.8 and 4.3 / 8.1 during
# a discovery (ratio 1.5 / 2.2), the first page after the start 8.4 / 46,006: the start's discovery
# of 8 controllers of 64 drives holds every POST for about 46 s. Ratios 8 x 64 / default: 3.7 for
# the configuration view, 1.3 for the property page.
set -euo pipefail
source "$(dirname "$0")/../../scripts/env.sh"
cd "$repo_root"
bash scripts/build.sh >/dev/null
exec python3 bench/yelmo/yelmo_bench.py "$repo_root/build" "$@"
