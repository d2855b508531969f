#!/usr/bin/env bash
# Logical-drive figures benchmark, one command: builds the normal build of what it needs and runs it.
#   bash bench/drive/run.sh
# Times computeFigures (geometry fit, space per drive and total space of a new logical drive) over
# the sizes of every 0xFD00 and 0xFE00 geometry row, against the bare geometry fit of the same
# sizes and against reading the figures while they are cached; the ratios come last.
set -euo pipefail
source "$(dirname "$0")/../../scripts/env.sh"
cd "$repo_root"
bash scripts/install-deps.sh >/dev/null
cmake --preset default >/dev/null
cmake --build --preset default -j 4 --target zrvdrivebench >/dev/null
exec build/bin/zrvdrivebench
