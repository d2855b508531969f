#!/usr/bin/env bash
# Logical-drive wipe benchmark, one command: builds the normal build of what it needs and runs it.
#   bash bench/arraytool_wipe/run.sh
# Wipes 32 logical drives of an in-process controller (the fake call table of the model's tests)
# and counts the device calls by kind, against the least a wipe can send: one configuration
# without members and the block writes that destroy each drive's marks; the ratio comes last.
set -euo pipefail
source "$(dirname "$0")/../../scripts/env.sh"
cd "$repo_root"
bash scripts/install-deps.sh >/dev/null
cmake --preset default >/dev/null
cmake --build --preset default -j 4 --target zrvwipebench >/dev/null
exec build/bin/zrvwipebench "$@"
