#!/usr/bin/env bash
# Benchmark of the web agent's page rendering against snmpbulkwalk (normal build). Not a test.
set -euo pipefail
source "$(dirname "$0")/../scripts/env.sh"
cd "$repo_root"
bash scripts/install-deps.sh
cmake --preset default >/dev/null
cmake --build --preset default -j4 --target webagent_bench >/dev/null
# The agent reads snmpd.conf for its community; the override lines it does not know are not news.
build/bin/webagent_bench 2>&1 | grep -v "Unknown token: override"
