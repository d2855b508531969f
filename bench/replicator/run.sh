#!/usr/bin/env bash
# Script replicator benchmark, one command: builds the normal build of what it needs and runs it.
#   bash bench/replicator/run.sh [rounds]
# On the first 1, 2, 4 and 8 controllers of platform/sim/servers/wexa-8x64-32ld.json (4 ports x 16
# drives, 8 arrays and 32 logical drives each) it times discovery and the capture, and on the same
# controllers without arrays the validation of that capture, the input request and the save
# request of each controller; it prints the time per controller of each step and its growth from
# 1 to 8 controllers (linear work keeps the time per controller flat), the growth ratios last.
# The device-access library's retry pause is set to 0 ms: no retry sleeps.
# Measured on a shared 8-core machine (ms per controller, 1/2/4/8 controllers): capture 902/930/
# 426/12,823, input 498/476/380/5,102, save 593/415/390/5,192, discovery and validation below 1
# ms. The time per controller is flat up to 4 controllers and jumps at 8, where the device opens
# per controller jump too (about 17 simulator connections per controller at 2 and 4 controllers,
# 1,799 in the first 60 s at 8): the growth lies below the replicator, in the device path.
set -euo pipefail
source "$(dirname "$0")/../../scripts/env.sh"
cd "$repo_root"
bash scripts/install-deps.sh >/dev/null
cmake --preset default >/dev/null
cmake --build --preset default -j 4 --target zrvreplicatorbench >/dev/null
exec build/bin/zrvreplicatorbench "$@"
