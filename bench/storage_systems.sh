#!/usr/bin/env bash
# Benchmark of the storage-system agents (not a test; CI does not run it):
#  1. CPU per poll cycle (the agent and its waited-for children, user + system) of zmaarrayd with
#     8 array controllers of 128 drives each, and of zmafcad with 4 fibre storage boxes (model 4)
#     of 28 drives each, on simulated servers this script writes: the discovery (first) poll,
#     plain polls and refresh polls (zmaarrayd: cycles 2, 3 and every fourth; zmafcad: the poll
#     that rebuilds its list after a controller event). Medians of many cycles.
#  2. an snmpwalk of the array-controller tree (.3) served through zma.so, the storage peer
#     manager and zmaarrayd's registry at 8 x 128 drives, against snmpd's own MIB-II walked to the
#     same number of variables (-CE; a smaller MIB-II is walked whole): time per variable (median
#     of the rounds) and the ratio.
#  3. linear growth: the CPU of a plain poll per drive, each agent at a small and a large set of
#     drives, and the ratio of the large set's figure to the small one's (1.0 is linear; the target
#     is 1.3 at most): zmaarrayd at 32, 64 and 128 drives per controller (8 controllers), zmafcad at
#     8, 16 and 28 drives per box (4 boxes), the SCSI agent zmascsid at 2, 4 and 8 adapters of 15
#     disks (its CPU over ten seconds of polls ten times a second).
# Usage: bash bench/storage_systems.sh [BUILD_DIR]     (default: the normal build, built first)
# Settings: ZRV_BENCH_ARRAY_SECOND_MS (one agent second of zmaarrayd in ms, default 500: with -p 5
# its five quick polls come half a second after the end of the one before),
# ZRV_BENCH_FIBRE_SECOND_MS (zmafcad's, default 200, with -p 5), ZRV_BENCH_ARRAY_POLLS (default
# 40), ZRV_BENCH_FIBRE_POLLS (default 60), ZRV_BENCH_SCALE_POLLS (polls of each run of part 3,
# default 24), ZRV_BENCH_WALKS (rounds of each walk, default 3),
# ZRV_BENCH_JOBS (build jobs, default 4), ZRV_BENCH_VERBOSE=1 (every poll), ZRV_BENCH_ARRAY_DRIVES (drives per array controller,
# default 128), ZRV_BENCH_PARTS (of "arrays fibre walk scale", default all four). Takes about
# fifteen minutes.
set -euo pipefail
here="$(cd "$(dirname "$0")" && pwd)"
repo="$(cd "$here/.." && pwd)"
build="${1:-}"
if [ -z "$build" ]; then
  (cd "$repo" && bash scripts/install-deps.sh >/dev/null && cmake --preset default >/dev/null &&
   cmake --build --preset default -j "${ZRV_BENCH_JOBS:-4}" --target zmaarrayd zmafcad zrvsim lspci \
     zmastorpeerd zma zma_objects zrvwexaimgr zrvarrimgr fibreimgr zrvqlsdmimgr zmascsid >/dev/null)
  build="$repo/build"
fi
build="$(cd "$build" && pwd)"
bin="$build/bin"
array_second_ms="${ZRV_BENCH_ARRAY_SECOND_MS:-500}"
fibre_second_ms="${ZRV_BENCH_FIBRE_SECOND_MS:-200}"
period=5
array_polls="${ZRV_BENCH_ARRAY_POLLS:-40}"
fibre_polls="${ZRV_BENCH_FIBRE_POLLS:-60}"
walks="${ZRV_BENCH_WALKS:-3}"
array_drives="${ZRV_BENCH_ARRAY_DRIVES:-128}"
parts=" ${ZRV_BENCH_PARTS:-arrays fibre walk scale} "
scale_polls="${ZRV_BENCH_SCALE_POLLS:-24}"
root="$(mktemp -d "${TMPDIR:-/tmp}/zrv-bench-ss.XXXXXX")"
export ZRV_ROOT="$root"
registry="$root/var/spool/zorvan/storage/registry"
# The controller event queue the event-log daemon keeps, made here (a key of this run's own): with
# it zmafcad rebuilds its list only after an event.
queue_key=$((0x5C000000 + ($$ & 0xFFFFF)))
pids=()
sim_pid=""
cleanup() {
  for p in "${pids[@]}"; do kill "$p" 2>/dev/null || true; done
  for p in "${pids[@]}"; do wait "$p" 2>/dev/null || true; done
  [ -f "$root/snmpd.pid" ] && kill "$(cat "$root/snmpd.pid")" 2>/dev/null || true
  [ -n "$sim_pid" ] && "$bin/zrvsim" ctl --root "$root" stop >/dev/null 2>&1 || true
  python3 - "$queue_key" <<'EOF' || true
import ctypes, sys
libc = ctypes.CDLL(None)
q = libc.msgget(int(sys.argv[1]), 0)
if q >= 0:
    libc.msgctl(q, 0, None)  # IPC_RMID
EOF
  rm -rf "$root"
}
trap cleanup EXIT

# shellcheck source=snmpd_with_zma.sh
source "$here/snmpd_with_zma.sh"

start_sim() {
  "$bin/zrvsim" --root "$root" --server "$1" --daemon
  sim_pid=1
}
make_queue() {
python3 - "$queue_key" <<'EOF'
import ctypes, sys
libc = ctypes.CDLL(None)
if libc.msgget(int(sys.argv[1]), 0o1000 | 0o600) < 0:  # IPC_CREAT
    sys.exit("cannot make the event queue")
EOF
}
stop_sim() {
  "$bin/zrvsim" ctl --root "$root" stop >/dev/null 2>&1 || true
  sim_pid=""
  rm -rf "$registry"
}

# The servers: 8 array controllers of 128 drives (8 buses of 16), 8 RAID-0 logical drives in 4
# arrays each; two zrvfc adapters of two ports, each port reaching a model-4 box of 28 drives
# with its tape drive, backplanes and environment (made from fibre-arrays.json's first box).
python3 "$repo/platform/sim/servers/generate_server.py" --controllers 8 --drives "$array_drives" --logical-drives 8 \
  --arrays 4 --name "storage-systems benchmark, arrays" -o "$root/arrays.json"
fibre_server() { # FILE DRIVES-PER-BOX
python3 - "$repo/platform/sim/servers/fibre-arrays.json" "$1" "$2" <<'EOF'
import copy, json, re, sys
src = json.load(open(sys.argv[1]))
per_box = int(sys.argv[3])
adapter0 = src["zrvfc"]["adapters"][0]
box0 = adapter0["ports"][0]["storage_system"]
letters = "PQRS"
def box(n):
    b = copy.deepcopy(box0)
    text = json.dumps(b)
    text = text.replace("FibreBoxA", "FibreBox%d" % (n + 1))
    text = text.replace("000A1B", "00%02X1B" % (n + 1))          # world-wide names of box and controllers
    text = re.sub(r'"A(SB|PB|SC|FN|PS|BP|TP)', r'"%s\1' % letters[n], text)  # board and part serials
    text = text.replace('"FCA-A', '"FCA-%s' % letters[n])
    b = json.loads(text)
    tape_slots = {(t["bus"], t["target"]) for t in b["fibre"].get("tapes", [])}
    # Half the drives on each bus (14 and 14 at most), so that the box's logical drives keep theirs.
    slots = [(0, t) for t in range(per_box - per_box // 2)] + \
            [(1, t) for t in range(16) if (1, t) not in tape_slots][:per_box // 2]
    b["drives"] = [{"bus": bus, "target": t, "serial": "%s%d%02d" % (letters[n], bus, t),
                    "model": "ZORVAN  BD03685A24", "blocks": 71132000} for bus, t in slots]
    return b
adapters = []
for a in range(2):
    ad = {k: v for k, v in adapter0.items() if k != "ports"}
    ad.update({"bus": 20 + 2 * a, "slot": 3 + a, "host": 4 + a})
    ad["ports"] = [{"wwn": "500805F3000F%04d" % (2 * a + p + 1), "controller": 0,
                    "storage_system": box(2 * a + p)} for p in range(2)]
    adapters.append(ad)
server = {"name": "storage-systems benchmark, fibre", "description": "4 model-4 boxes of %d drives" % per_box,
          "health": src["health"], "zrvfc": dict(src["zrvfc"], adapters=adapters)}
assert all(len(p["storage_system"]["drives"]) == per_box for ad in adapters for p in ad["ports"])
json.dump(server, open(sys.argv[2], "w"), indent=1)
EOF
}
fibre_server "$root/fibre.json" 28

export PATH="$build/simpath:$PATH" ZRV_AGENT_STARTUP_MS=0 ZRV_AGENT_ROM_RETRY_MS=10
hz=$(getconf CLK_TCK)
echo "zmaarrayd: -p $period of $array_second_ms ms seconds: polls $((period * array_second_ms / 5)) ms after the end of the one before, then $((period * array_second_ms)) ms."
echo "zmafcad:   -p $period of $fibre_second_ms ms seconds: polls $((period * fibre_second_ms)) ms after the end of the one before."

# 1a. zmaarrayd.
if [[ "$parts" == *" arrays "* ]]; then
start_sim "$root/arrays.json"
mkdir -p "$registry/vxa"
ZRV_AGENT_SECOND_MS=$array_second_ms python3 "$here/storage_systems_polls.py" --registry "$registry/vxa" \
  --kind arrayctl --polls "$array_polls" \
  --label "zmaarrayd, 8 controllers x $array_drives drives" --log "$root/arrayd.log" -- "$bin/zmaarrayd" -f -p "$period"
stop_sim
fi

# 1b. zmafcad, with the event queue; a box event of class 5, code 0, detail 0 with bytes 12 and 13
# equal after every fourth poll makes the next poll rebuild the list.
if [[ "$parts" == *" fibre "* ]]; then
make_queue
start_sim "$root/fibre.json"
mkdir -p "$registry/fca"
ZRV_EVENT_QUEUE_KEY=$queue_key ZRV_AGENT_SECOND_MS=$fibre_second_ms python3 "$here/storage_systems_polls.py" --registry "$registry/fca" \
  --kind fibrearray --polls "$fibre_polls" --label "zmafcad, 4 boxes x 28 drives        " \
  --trigger "$bin/zrvsim ctl --root $root fibre event FibreBox1 5 0 0 3 3" --trigger-every 4 \
  --log "$root/fcad.log" -- "$bin/zmafcad" -f -p "$period"
stop_sim
fi
# 3. Linear growth: the median CPU of a plain poll per drive at three sizes, each agent alone with
# its server.
if [[ "$parts" == *" scale "* ]]; then
plain_median() { awk '/ plain +polls:/ {for (i = 1; i < NF; i++) if ($i == "median") {print $(i + 1); exit}}' "$1"; }
# (Summed by the shell: an awk may print a sum past 2^31 as 2.6864e+09, which is no number to the
# shell.)
cpu_ns() {
  local f ns s=0
  for f in /proc/"$1"/task/*/schedstat; do
    read -r ns _ 2>/dev/null < "$f" || continue
    s=$((s + ns))
  done
  echo "$s"
}
scale_lines=()
for n in 32 64 128; do
  python3 "$repo/platform/sim/servers/generate_server.py" --controllers 8 --drives "$n" --logical-drives 8 \
    --arrays 4 --name "scale $n" -o "$root/arrays-$n.json"
  start_sim "$root/arrays-$n.json"
  mkdir -p "$registry/vxa"
  ZRV_AGENT_SECOND_MS=$array_second_ms python3 "$here/storage_systems_polls.py" --registry "$registry/vxa" \
    --kind arrayctl --polls "$scale_polls" --label "zmaarrayd 8 x $n" --log "$root/arrayd-$n.log" \
    -- "$bin/zmaarrayd" -f -p "$period" > "$root/scale-arrays-$n.txt"
  stop_sim
  scale_lines+=("zmaarrayd $((8 * n)) $(plain_median "$root/scale-arrays-$n.txt")")
done
make_queue
for d in 8 16 28; do
  fibre_server "$root/fibre-$d.json" "$d"
  start_sim "$root/fibre-$d.json"
  mkdir -p "$registry/fca"
  ZRV_EVENT_QUEUE_KEY=$queue_key ZRV_AGENT_SECOND_MS=$fibre_second_ms python3 "$here/storage_systems_polls.py" \
    --registry "$registry/fca" --kind fibrearray --polls "$scale_polls" --label "zmafcad 4 x $d" \
    --log "$root/fcad-$d.log" -- "$bin/zmafcad" -f -p "$period" > "$root/scale-fibre-$d.txt"
  stop_sim
  scale_lines+=("zmafcad $((4 * d)) $(plain_median "$root/scale-fibre-$d.txt")")
done
for a in 2 4 8; do
  python3 "$here/storage_agents_server.py" "$root/scsi-$a.json" "$a"
  start_sim "$root/scsi-$a.json"
  # Ten polls a second (one poll-period second of 100 ms, -p 1); its CPU over ten seconds after
  # the discovery and the first polls.
  ZRV_AGENT_SECOND_MS=100 "$bin/zmascsid" -f -p 1 > "$root/scsi-$a.log" 2>&1 &
  scsi=$!
  pids+=($scsi)
  sleep 3
  c0=$(cpu_ns "$scsi")
  sleep 10
  c1=$(cpu_ns "$scsi")
  kill "$scsi" 2>/dev/null || true
  wait "$scsi" 2>/dev/null || true
  stop_sim
  scale_lines+=("zmascsid $((15 * a)) $(awk -v c="$((c1 - c0))" 'BEGIN {printf "%.3f", c / 1e6 / 100}')")
done
printf '%s\n' "${scale_lines[@]}" | awk '
  { agent = $1; drives[agent, ++n[agent]] = $2; ms[agent, n[agent]] = $3; order[agent] = 1 }
  END {
    for (agent in order) {
      for (i = 1; i <= n[agent]; i++)
        printf "%-9s %4d drives: plain poll %8.3f ms CPU, %7.2f us per drive\n", agent, drives[agent, i], ms[agent, i],
               1000 * ms[agent, i] / drives[agent, i]
      first = 1000 * ms[agent, 1] / drives[agent, 1]; last = 1000 * ms[agent, n[agent]] / drives[agent, n[agent]]
      printf "%-9s CPU per drive per plain poll, %d drives against %d: ratio %.2f (target 1.3 at most)\n", agent,
             drives[agent, n[agent]], drives[agent, 1], (first > 0 ? last / first : 0)
    }
  }'
fi

[[ "$parts" == *" walk "* ]] || exit 0

# 2. Tree 3 through snmpd, zma.so and the storage peer manager at 8 x 128 drives (the set number), zmaarrayd polling
# every 6 s after its five quick polls, which the walks wait out (a poll with nothing changed
# writes only the MIB object).
start_sim "$root/arrays.json"
start_snmpd_with_zma
ZRV_AGENT_SECOND_MS=100 "$bin/zmaarrayd" -f -p 60 > "$root/arrayd-walk.log" 2>&1 &
pids+=($!)

walk() { MIBS= snmpwalk -v2c -c public -On -t 10 -r 1 "127.0.0.1:$snmp_port" "$@"; }
# The tree is whole once the last controller's last drive answers and its logical drives (second
# poll) are there.
last_drive=1.3.6.1.4.1.52807.3.2.5.1.1.6.8.$((array_drives - 1))
whole=no
for i in $(seq 1 300); do
  if walk "$last_drive" 2>/dev/null | grep -q INTEGER &&
     [ "$(walk 1.3.6.1.4.1.52807.3.2.3.1.1.4.8 2>/dev/null | grep -c INTEGER || true)" -ge 8 ]; then
    whole=yes
    break
  fi
  sleep 0.2
done
if [ "$whole" != yes ]; then
  echo "tree 3 did not fill in 60 s; zmaarrayd said:" >&2
  tail -20 "$root/arrayd-walk.log" >&2
  tail -n 5 "$root/peer.log" >&2; grep -v "^Connection from" "$root/snmpd.log" | head -20 >&2
  walk "$last_drive" >&2 || true
  date >&2; ls "$registry/vxa" | sed "s/\..*//" | sort | uniq -c >&2; walk 1.3.6.1.4.1.52807.3.1 >&2
  exit 1
fi
sleep 8 # past the five quick polls, 1.2 s apart
now() { date +%s.%N; }
per_var=()
n3=0
for r in $(seq 1 "$walks"); do
  t0=$(now); n3=$(walk 1.3.6.1.4.1.52807.3 | wc -l); t1=$(now)
  per_var+=("$(awk -v a="$t0" -v b="$t1" -v n="$n3" 'BEGIN {printf "%.6f", 1000*(b-a)/n}')")
done
end_oid=$(walk 1.3.6.1.2.1 | sed -n "${n3}p" | awk '{print $1}')
bound=()
[ -n "$end_oid" ] && bound=(-CE "$end_oid")
per_mib2=()
n2=0
for r in $(seq 1 "$walks"); do
  t0=$(now); n2=$(walk "${bound[@]}" 1.3.6.1.2.1 | wc -l); t1=$(now)
  per_mib2+=("$(awk -v a="$t0" -v b="$t1" -v n="$n2" 'BEGIN {printf "%.6f", 1000*(b-a)/n}')")
done
median() { printf '%s\n' "$@" | sort -g | awk '{v[NR]=$1} END {print (NR%2) ? v[(NR+1)/2] : (v[NR/2]+v[NR/2+1])/2}'; }
m3=$(median "${per_var[@]}")
m2=$(median "${per_mib2[@]}")
# The same count from both: tree 3 walked to MIB-II's length too, when MIB-II is the smaller.
line=""
if [ "$n2" -lt "$n3" ]; then
  end3=$(walk 1.3.6.1.4.1.52807.3 | sed -n "${n2}p" | awk '{print $1}')
  same=()
  for r in $(seq 1 "$walks"); do
    t0=$(now); k=$(walk -CE "$end3" 1.3.6.1.4.1.52807.3 | wc -l); t1=$(now)
    same+=("$(awk -v a="$t0" -v b="$t1" -v n="$k" 'BEGIN {printf "%.6f", 1000*(b-a)/n}')")
  done
  ms=$(median "${same[@]}")
  line=$(awk -v m="$ms" -v m2="$m2" -v n="$n2" 'BEGIN {printf "snmpwalk tree 3, first %d variables: %.3f ms per variable; ratio to MIB-II %.1f", n, m, m/m2}')
fi
awk -v m3="$m3" -v m2="$m2" -v n3="$n3" -v n2="$n2" -v r="$walks" 'BEGIN {
  printf "snmpwalk tree 3 (zma.so, zmaarrayd):  %d variables, %.3f ms per variable (median of %d)\n", n3, m3, r
  printf "snmpwalk MIB-II (snmpd, -CE):         %d variables, %.3f ms per variable (median of %d)\n", n2, m2, r
  printf "ratio tree 3 / MIB-II: %.1f\n", m3 / m2
}'
[ -n "$line" ] && echo "$line"
echo "(CPU ticks are $hz a second; the agents' run time is read in nanoseconds)"
