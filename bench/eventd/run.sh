#!/usr/bin/env bash
# The event-log daemon's benchmark, one command:  bash bench/eventd/run.sh [entries] [events]
# Management-log search with 1,000 entries (default): device calls and time per event of the
# daemon's management-log step, new and repeated events, against one bare read of the whole log.
set -euo pipefail
source "$(dirname "$0")/../../scripts/env.sh"
cd "$repo_root"
bash scripts/install-deps.sh >/dev/null
cmake --preset default >/dev/null
cmake --build --preset default -j4 --target eventd_bench zrvsim zrvimgr zrvwexaimgr zrvarrimgr >/dev/null
B="$repo_root/build"
root=$(mktemp -d "${TMPDIR:-/tmp}/eventd-bench-root.XXXXXX")
cleanup() {
  "$B/bin/zrvsim" ctl --root "$root" stop >/dev/null 2>&1 || true
  rm -rf "$root"
}
trap cleanup EXIT
# The default server with room for the entries in its management log.
python3 - "$repo_root/platform/sim/servers/default.json" "$root/server.json" <<'PY'
import json, sys
d = json.load(open(sys.argv[1]))
d["health"].setdefault("log", {})["capacity"] = 4096
json.dump(d, open(sys.argv[2], "w"))
PY
export ZRV_ROOT="$root"
"$B/bin/zrvsim" --root "$root" --server "$root/server.json" --daemon
"$B/bin/eventd_bench" "${1:-1000}" "${2:-20}"
