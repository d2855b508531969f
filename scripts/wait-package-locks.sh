#!/usr/bin/env bash
# Waits until no other program holds the package manager's locks (an unattended upgrade, another
# apt-get or dpkg), saying once that it waits; gives up with a message after a bound.
#   ZRV_PACKAGE_LOCKS      the lock files to watch (default: dpkg's and apt's own)
#   ZRV_PACKAGE_LOCK_WAIT  the bound in seconds (default 600)
# Exits 0 once every lock is free, 1 when one is still held at the bound.
set -euo pipefail

read -r -a locks <<< "${ZRV_PACKAGE_LOCKS:-/var/lib/dpkg/lock-frontend /var/lib/dpkg/lock /var/lib/apt/lists/lock /var/cache/apt/archives/lock}"
bound="${ZRV_PACKAGE_LOCK_WAIT:-600}"

# The first watched lock that some process holds now, as "path (process id)". /proc/locks lists the
# locks of both kinds (dpkg and apt take fcntl locks, flock(1) takes flock locks) by device and inode.
held() {
  local lock dev key pid
  for lock in "${locks[@]}"; do
    [ -e "$lock" ] || continue
    read -r dev inode < <(stat -L -c '%d %i' "$lock")
    key=$(printf '%02x:%02x:%s' $(( (dev >> 8) & 0xfff )) $(( dev & 0xff )) "$inode")
    pid=$(awk -v key="$key" '$6 == key || $7 == key { print ($2 == "->" ? $6 : $5); exit }' /proc/locks)
    if [ -n "$pid" ]; then
      echo "$lock (process $pid)"
      return 0
    fi
  done
  return 1
}

start=$SECONDS
said=""
while holder=$(held); do
  if [ $((SECONDS - start)) -ge "$bound" ]; then
    echo "install-deps: $holder is still held after $bound s; try again when the other package manager has finished" >&2
    exit 1
  fi
  if [ -z "$said" ]; then
    echo "install-deps: waiting for the package manager's lock $holder, at most $bound s" >&2
    said=yes
  fi
  sleep 0.5
done
[ -z "$said" ] || echo "install-deps: the lock is free after $((SECONDS - start)) s" >&2
exit 0
