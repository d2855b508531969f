#!/usr/bin/env bash
# Logical-drive planning benchmark, one command: builds the normal build of what it needs and runs it.
#   bash bench/arraytool_plan/run.sh
# On an in-process controller with one fourteen-member array, times building a creation aspect,
# each of its setters, and a level check (one migration trial per stripe size of a level), each
# against the bare geometry fits of the sizes it asks about; the ratios come last.
set -euo pipefail
source "$(dirname "$0")/../../scripts/env.sh"
cd "$repo_root"
bash scripts/install-deps.sh >/dev/null
cmake --preset default >/dev/null
cmake --build --preset default -j 4 --target zrvplanbench >/dev/null
exec build/bin/zrvplanbench "$@"
