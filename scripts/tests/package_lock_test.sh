#!/usr/bin/env bash
# install-deps waits for a package-manager lock that another process holds, says so, and goes on
# once it is free; at its bound it gives up with a message. Both kinds of lock are held: an fcntl
# lock as dpkg and apt take it, and a flock lock as flock(1) takes it.
set -euo pipefail
here=$(cd "$(dirname "$0")" && pwd)
wait_script="$here/../wait-package-locks.sh"
dir=$(mktemp -d)
holder=""
trap '[ -z "$holder" ] || kill "$holder" 2>/dev/null || true; rm -rf "$dir"' EXIT
fail() { echo "FAIL: $*" >&2; [ -f "$dir/out" ] && sed 's/^/  | /' "$dir/out" >&2; exit 1; }

# Waits (at most 30 s) until FILE holds TEXT.
wait_text() {
  for _ in $(seq 1 300); do grep -q "$2" "$1" 2>/dev/null && return 0; sleep 0.1; done
  return 1
}

# Holds the lock file with KIND (fcntl or flock) until the fifo is written to.
hold() {
  local kind=$1
  rm -f "$dir/release" "$dir/held"
  mkfifo "$dir/release"
  if [ "$kind" = fcntl ]; then
    python3 - "$dir/lock" "$dir/held" "$dir/release" <<'PY' &
import fcntl, sys
f = open(sys.argv[1], "w")
fcntl.lockf(f, fcntl.LOCK_EX)
open(sys.argv[2], "w").write("held\n")
open(sys.argv[3]).read()
PY
  else
    ( flock 9; echo held > "$dir/held"; cat "$dir/release" > /dev/null ) 9> "$dir/lock" &
  fi
  holder=$!
  wait_text "$dir/held" held || fail "$kind: the test could not take the lock"
}

release() { echo go > "$dir/release"; wait "$holder" || true; holder=""; }

export ZRV_PACKAGE_LOCKS="$dir/none $dir/lock"
for kind in fcntl flock; do
  # Free at once: nothing is said.
  : > "$dir/lock"
  ZRV_PACKAGE_LOCK_WAIT=600 bash "$wait_script" > "$dir/out" 2>&1 || fail "$kind: a free lock was not taken as free"
  [ ! -s "$dir/out" ] || fail "$kind: a free lock made it say something"

  # Held: it says that it waits, and ends once the lock is released.
  hold "$kind"
  ZRV_PACKAGE_LOCK_WAIT=600 bash "$wait_script" > "$dir/out" 2>&1 &
  waiter=$!
  wait_text "$dir/out" "waiting for the package manager's lock $dir/lock (process [0-9]*), at most 600 s" ||
    fail "$kind: it did not say that it waits"
  kill -0 "$waiter" 2>/dev/null || fail "$kind: it did not wait"
  release
  status=0
  for _ in $(seq 1 300); do kill -0 "$waiter" 2>/dev/null || break; sleep 0.1; done
  wait "$waiter" || status=$?
  [ "$status" -eq 0 ] || fail "$kind: it failed after the lock was released ($status)"
  grep -q "the lock is free after" "$dir/out" || fail "$kind: it did not say that the lock is free"

  # Held past the bound: it gives up with a message.
  hold "$kind"
  status=0
  ZRV_PACKAGE_LOCK_WAIT=0 bash "$wait_script" > "$dir/out" 2>&1 || status=$?
  [ "$status" -eq 1 ] || fail "$kind: a lock held past the bound did not fail ($status)"
  grep -q "$dir/lock (process [0-9]*) is still held after 0 s" "$dir/out" || fail "$kind: no message at the bound"
  release
done
echo "package locks: waited for and given up on as expected"
