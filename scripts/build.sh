#!/usr/bin/env bash
# Installs what is missing and makes the normal build of the programs, libraries and installation
# trees (build/bin, build/lib, build/share), without the tests: what the demo runs.
set -euo pipefail
source "$(dirname "$0")/env.sh"
cd "$repo_root"
bash scripts/install-deps.sh
cmake --preset default >/dev/null
cmake --build --preset default -j "$jobs" --target zrv_programs
# The compiler cache now holds the objects of a normal build by this compiler: the mark that the
# demo's fresh-copy test looks for before it builds a copy of the tree (see that test).
if command -v ccache > /dev/null; then
  mkdir -p "$CCACHE_DIR"
  c++ --version | head -n 1 > "$CCACHE_DIR/zrv-normal-build"
fi
