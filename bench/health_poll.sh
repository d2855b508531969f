#!/bin/bash
# One polling tick of the health core with full feature tables; prints the ratio of its dispatch
# cost to the bare register traffic it makes. Then machine-check rounds (8 processors x 32 banks)
# and an ECC storm of 1,000 records with the ASR feature, against their bare seam calls.
# Usage: bash bench/health_poll.sh [rounds]
set -euo pipefail
cd "$(dirname "$0")/.."
source scripts/env.sh
cmake --preset default >/dev/null
cmake --build --preset default -j4 --target health_poll_bench health_recovery_bench >/dev/null
build/bin/health_poll_bench "${1:-200}"
exec build/bin/health_recovery_bench "${2:-50}"
