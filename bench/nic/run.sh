#!/usr/bin/env bash
# The NIC agent's benchmark, one command:  bash bench/nic/run.sh
#   1. one refresh of the NIC table with 8, 64 and 128 adapters (bonds and VLANs included):
#      CPU time and files read, rebuild and steady, against linear growth;
#   2. snmpbulkwalk of the NIC tree (.18, zmanicd through snmpd and zma.so) beside IF-MIB served
#      by the same snmpd, per object;
#   3. one link event against a full 512-event management log, against one event read.
set -euo pipefail
source "$(dirname "$0")/../../scripts/env.sh"
cd "$repo_root"
bash scripts/install-deps.sh >/dev/null
cmake --preset default >/dev/null
cmake --build --preset default -j4 --target nic_bench zmanicd zrvsim zma zma_objects nic_objects >/dev/null
B="$repo_root/build"

echo "== 1. One refresh of the NIC table"
"$B/bin/nic_bench" refresh

root=$(mktemp -d "${TMPDIR:-/tmp}/nic-bench-root.XXXXXX")
pids=()
cleanup() {
  for p in "${pids[@]}"; do kill "$p" 2>/dev/null || true; done
  [ -f "$root/snmpd.pid" ] && kill "$(cat "$root/snmpd.pid")" 2>/dev/null || true
  "$B/bin/zrvsim" ctl --root "$root" stop >/dev/null 2>&1 || true
  rm -rf "$root"
}
trap cleanup EXIT
free_port() {
  python3 - "$@" <<'PY'
import random, socket, sys
offset = int(sys.argv[1]) if len(sys.argv) > 1 else 0
while True:
    p = random.randint(20000, 30000)
    try:
        for q in {p, p + offset}:
            s = socket.socket(socket.AF_INET, socket.SOCK_DGRAM); s.bind(("127.0.0.1", q)); s.close()
        print(p); break
    except OSError:
        pass
PY
}
export ZRV_ROOT="$root" SNMP_PERSISTENT_DIR="$root/var/lib/net-snmp" MIBS=
agent_port=$(free_port) base=$(free_port 18)
"$B/bin/zrvsim" --root "$root" --server "$repo_root/platform/sim/servers/default.json" --daemon
cp -r "$B/hosttree/." "$root/"
mkdir -p "$root/etc/snmp" "$root/var/lib/net-snmp" "$root/opt/zorvan"
printf 'agentaddress udp:127.0.0.1:%s\nrocommunity public 127.0.0.1\ndontLogTCPWrappersConnects yes\ndlmod zma %s/lib/zma.so\n' "$agent_port" "$B" \
  > "$root/etc/snmp/snmpd.conf"
echo "zmaXSocketBase $base" > "$root/opt/zorvan/zma.conf"
/usr/sbin/snmpd -C -c "$root/etc/snmp/snmpd.conf" -Lf "$root/snmpd.log" -p "$root/snmpd.pid"
"$B/bin/zmanicd" 2> "$root/zmanicd.err" &
pids+=($!)
for _ in $(seq 1 300); do
  snmpget -v2c -c public -t 1 -r 0 "127.0.0.1:$agent_port" .1.3.6.1.4.1.52807.18.1.2.0 2>/dev/null | grep -q "INTEGER: 7" && break
  sleep 0.1
done

walk() { # subtree rounds -> "objects microseconds-per-walk"
  local objects start end
  objects=$(snmpbulkwalk -v2c -c public -On -Cr20 "127.0.0.1:$agent_port" "$1" | wc -l)
  start=$(date +%s%N)
  for _ in $(seq 1 "$2"); do snmpbulkwalk -v2c -c public -On -Cr20 "127.0.0.1:$agent_port" "$1" >/dev/null; done
  end=$(date +%s%N)
  echo "$objects $(( (end - start) / 1000 / $2 ))"
}
echo
echo "== 2. snmpbulkwalk through snmpd (20 walks each)"
read -r nic_objects nic_us < <(walk .1.3.6.1.4.1.52807.18 20)
read -r if_objects if_us < <(walk .1.3.6.1.2.1.2 20)
echo "NIC tree (.18, zmanicd): $nic_objects objects, $nic_us us per walk"
echo "IF-MIB (snmpd itself):   $if_objects objects, $if_us us per walk"
python3 -c "print('per object, NIC tree against IF-MIB: %.1f' % (($nic_us / $nic_objects) / ($if_us / $if_objects)))"

echo
echo "== 3. One link event against a full management log"
"$B/bin/nic_bench" uvl 99
