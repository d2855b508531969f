#!/usr/bin/env bash
# Automatic configuration benchmark, one command: builds the normal build of what it needs and runs it.
#   bash bench/arraytool_autoconfig/run.sh [rounds]
# On in-process controllers of 8, 32 and 64 drives, times an automatic configurator's reset plus
# apply (the default policy) and counts the controller copies it makes, against a bare loop of
# controller deep copies; the ratios come last.
set -euo pipefail
source "$(dirname "$0")/../../scripts/env.sh"
cd "$repo_root"
bash scripts/install-deps.sh >/dev/null
cmake --preset default >/dev/null
cmake --build --preset default -j 4 --target zrvautoconfigbench >/dev/null
exec build/bin/zrvautoconfigbench "$@"
