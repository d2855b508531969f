#!/usr/bin/env bash
# Builds the project and runs it on the default simulated server.
#   bash scripts/demo.sh [ZRV_ROOT]
# Without an argument the host root is a new temporary directory.
set -euo pipefail
source "$(dirname "$0")/env.sh"
cd "$repo_root"
bash scripts/build.sh >/dev/null

root="${1:-${ZRV_ROOT:-}}"
[ -n "$root" ] || root=$(mktemp -d /tmp/zrv-root.XXXXXX)
mkdir -p "$root"
root=$(cd "$root" && pwd)
export ZRV_ROOT="$root"
bin="$repo_root/build/bin"

"$bin/zrvsim" --root "$root" --server "$repo_root/platform/sim/servers/default.json" --daemon
echo "Simulated server running under ZRV_ROOT=$root"
echo
"$bin/zrvsim" ctl --root "$root" list
echo
# The storage path end to end: libYSKA.so -> libzrvimgr.so -> libzrvwexaimgr.so -> /dev/zwexa.
if [ -x "$bin/yskacall" ]; then
  echo "Array controllers found through the device-access library:"
  "$bin/yskacall" none | sed 's/^/  /'
  echo
fi
echo "Change the hardware:  $bin/zrvsim ctl --root $root help"
echo "Stop everything:      $bin/zrvsim ctl --root $root stop"
