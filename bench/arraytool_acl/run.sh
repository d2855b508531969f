#!/usr/bin/env bash
# Access-list benchmark, one command: builds the normal build of what it needs and runs it.
#   bash bench/arraytool_acl/run.sh
# On an in-process shared controller with 32 logical drives whose first-version access records
# hold 64 hosts each, times the first-version grant check (which gathers every drive's hosts) and
# the build of the controller's host list, each against a plain loop over the raw records that
# gathers the same hosts; the ratios come last.
set -euo pipefail
source "$(dirname "$0")/../../scripts/env.sh"
cd "$repo_root"
bash scripts/install-deps.sh >/dev/null
cmake --preset default >/dev/null
cmake --build --preset default -j 4 --target zrvaclbench >/dev/null
exec build/bin/zrvaclbench "$@"
