#!/usr/bin/env bash
# Configuration reread benchmark, one command: builds the normal build of what it needs and runs it.
#   bash bench/arraytool_reread/run.sh [rounds]
# Starts the simulated server of platform/sim/servers/wexa-1x64-32ld.json (one controller, 4 ports
# x 16 drives, 32 logical drives) and times a complete reread of the controller through the
# storage model against the bare reads of the same records through the device-access library;
# the ratio comes last.
set -euo pipefail
source "$(dirname "$0")/../../scripts/env.sh"
cd "$repo_root"
bash scripts/install-deps.sh >/dev/null
cmake --preset default >/dev/null
cmake --build --preset default -j 4 --target zrvrereadbench >/dev/null
exec build/bin/zrvrereadbench "$@"
