#!/usr/bin/env bash
# Array and logical-drive operation services benchmark, one command: builds the normal build of
# what it needs and runs it.
#   bash bench/arraytool_ops/run.sh [rounds]
# On in-process controllers of 16, 32 and 64 drives in 8 arrays with 32 logical drives, counts the
# controller copies and times one page read of the expansion service's droppable drives and
# migration choices, its END_ADD_PDRIVE check, the creation service's size table and the
# migration service's stripe table, each against the same answer computed straight on the model
# once; the ratios come last.
set -euo pipefail
source "$(dirname "$0")/../../scripts/env.sh"
cd "$repo_root"
bash scripts/install-deps.sh >/dev/null
cmake --preset default >/dev/null
cmake --build --preset default -j 4 --target zrvopsbench >/dev/null
exec build/bin/zrvopsbench "$@"
