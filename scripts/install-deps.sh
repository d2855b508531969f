#!/usr/bin/env bash
# Installs the Debian packages the project builds and tests with, only when one is missing.
# Safe to run any number of times; prints nothing when there is nothing to do.
set -euo pipefail

packages=(
  build-essential cmake ninja-build ccache pkg-config
  libssl-dev libexpat1-dev libcrypt-dev
  libsnmp-dev snmpd snmp snmptrapd
  libboost-dev libcpp-httplib-dev nlohmann-json3-dev
  libgtest-dev libgmock-dev
  binutils
  nodejs
  chromium chromium-driver python3-selenium curl
  clang
)

missing=()
for p in "${packages[@]}"; do
  if ! dpkg-query -W -f='${Status}' "$p" 2>/dev/null | grep -q '^install ok installed$'; then
    missing+=("$p")
  fi
done
[ ${#missing[@]} -eq 0 ] && exit 0

if [ "$(id -u)" -ne 0 ]; then
  echo "install-deps: missing packages (${missing[*]}); run as root to install them" >&2
  exit 1
fi
echo "install-deps: installing ${missing[*]}"
export DEBIAN_FRONTEND=noninteractive
# Another package manager at work (an unattended upgrade, a second apt-get) holds the locks: wait
# for it, bounded, instead of failing at once; apt itself waits as long for a lock taken meanwhile.
bash "$(dirname "$0")/wait-package-locks.sh"
lock_wait=(-o "DPkg::Lock::Timeout=${ZRV_PACKAGE_LOCK_WAIT:-600}")
apt-get "${lock_wait[@]}" update -qq
# snmpd's package starts a system daemon on port 161; the project runs its own instances, so keep
# the packaged one from starting during the install.
if [ ! -e /usr/sbin/policy-rc.d ]; then
  printf '#!/bin/sh\nexit 101\n' > /usr/sbin/policy-rc.d
  chmod 755 /usr/sbin/policy-rc.d
  trap 'rm -f /usr/sbin/policy-rc.d' EXIT
fi
apt-get "${lock_wait[@]}" install -y -qq --no-install-recommends "${missing[@]}" >/dev/null
