#!/bin/bash
# One polling tick of the health core with full feature tables; prints the ratio of its dispatch
# cost to the bare register traffic it makes. Usage: bash bench/health_poll.sh [rounds]
set -euo pipefail
cd "$(dirname "$0")/.."
source scripts/env.sh
cmake --preset default >/dev/null
cmake --build --preset default -j4 --target health_poll_bench >/dev/null
exec build/bin/health_poll_bench "${1:-200}"
