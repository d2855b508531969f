#!/usr/bin/env bash
# Task-page benchmark, one command: builds the normal build of what it needs and runs it.
#   bash bench/arraytool_tasks/run.sh [rounds]
# On an in-process controller of 64 drives, 8 arrays and 32 logical drives, times the reads a task
# page makes of the controller task service (its three task lists and twelve object lists, each
# computed afresh) against the same lists computed straight on the model once; the ratio comes last.
set -euo pipefail
source "$(dirname "$0")/../../scripts/env.sh"
cd "$repo_root"
bash scripts/install-deps.sh >/dev/null
cmake --preset default >/dev/null
cmake --build --preset default -j 4 --target zrvtasksbench >/dev/null
exec build/bin/zrvtasksbench "$@"
