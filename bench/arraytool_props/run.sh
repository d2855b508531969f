#!/usr/bin/env bash
# Property-service benchmark, one command: builds the normal build of what it needs and runs it.
#   bash bench/arraytool_props/run.sh [rounds]
# On in-process controllers of 1, 4 and 8 arrays over 16, 32 and 64 drives with 32 logical drives,
# times a full property page of the controller, of an array and of a logical drive through the
# property service (21), the error list (19) and the snapshot capability tests (add spare, drop
# drive), counts the controller copies and controller commands each makes, and sets each against
# its peer in the same run: the same values read straight from the model, the same error lists
# walked directly, and one bare controller copy. The ratios come last.
set -euo pipefail
source "$(dirname "$0")/../../scripts/env.sh"
cd "$repo_root"
bash scripts/install-deps.sh >/dev/null
cmake --preset default >/dev/null
cmake --build --preset default -j 4 --target zrvpropsbench >/dev/null
exec build/bin/zrvpropsbench "$@"
