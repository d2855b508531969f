#!/usr/bin/env bash
# Installs what is missing and makes the normal build (programs in build/bin, libraries in build/lib).
set -euo pipefail
source "$(dirname "$0")/env.sh"
cd "$repo_root"
bash scripts/install-deps.sh
cmake --preset default >/dev/null
cmake --build --preset default -j "$jobs"
