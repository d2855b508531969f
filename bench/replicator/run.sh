#!/usr/bin/env bash
# Script replicator benchmark, one command: builds the normal build of what it needs and runs it.
#   bash bench/replicator/run.sh [rounds]
# On the first 1, 2, 4 and 8 controllers of platform/sim/servers/wexa-8x64-32ld.json (4 ports x 16
# drives, 8 arrays and 32 logical drives each) it times discovery and the capture, and on the same
# controllers without arrays the validation of that capture, the input request and the save
# request of each controller; it prints the time per controller of each step and its growth from
# 1 to 8 controllers (linear work keeps the time per controller flat), the growth ratios last.
# The device-access library's retry pause is set to 0 ms: no retry sleeps.
# Device messages per controller (1/2/4/8 controllers; counted with an LD_PRELOAD counter of
# sendmsg): capture 2,884/3,957/4,679/5,408, validation, input and save together 2,355/3,358/
# 3,937/4,382, 16 simulator connections per controller at every size. What still grows is the
# drive-details request (29) of a logical drive without a block node (drive numbers 16-31),
# which the WEXA plug-in looks for on every following controller: one logical LUN report per
# following controller and request. Before hwio kept a closed node's connection for every node
# (it kept 64 in all), 8 controllers made 21,280 connections in one capture and took about 12
# times longer per controller than 1 to 4.
set -euo pipefail
source "$(dirname "$0")/../../scripts/env.sh"
cd "$repo_root"
bash scripts/install-deps.sh >/dev/null
cmake --preset default >/dev/null
cmake --build --preset default -j 4 --target zrvreplicatorbench >/dev/null
exec build/bin/zrvreplicatorbench "$@"
