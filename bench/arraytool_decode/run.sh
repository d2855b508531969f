#!/usr/bin/env bash
# Form-decoding benchmark, one command: builds the normal build of what it needs and runs it.
#   bash bench/arraytool_decode/run.sh
# Decodes posted form bodies of 1 KB to 1 MB with the array tool's one-pass decoder and with a
# naive decoder that applies the eleven replacements one after another in place (the peer), checks
# that both agree, and prints the time of each and the ratio per size; the 1 MB ratio comes last.
set -euo pipefail
source "$(dirname "$0")/../../scripts/env.sh"
cd "$repo_root"
bash scripts/install-deps.sh >/dev/null
cmake --preset default >/dev/null
cmake --build --preset default -j 4 --target zrvdecodebench >/dev/null
exec build/bin/zrvdecodebench "$@"
