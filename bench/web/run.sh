#!/usr/bin/env bash
# Web server benchmark: the project's embedded web server (zrvwebbench, an optimised build)
# against nginx, on the same 4 KB file, the same certificate and a small dynamic page, each
# server pinned to its own cores and the load generator (wrk, openssl s_time) to the others.
# Runs are interleaved (ours, then nginx's, per case) and each figure is the median of 3 rounds.
# Prints each ratio ours/nginx last. Not a test: CI never runs it.
#
#   bash bench/web/run.sh [SECONDS-PER-RUN]      (default 5; run as root: installs nginx and wrk)
#
# ZRV_WEB_BENCH_CASES (a regular expression of case names) runs only those cases;
# ZRV_WEB_BENCH_IO_THREADS sets our server's I/O threads and nginx's workers alike (one per
# server core by default); ZRV_WEB_BENCH_ROUNDS the rounds;
# ZRV_WEB_BENCH_OURS runs that zrvwebbench (one built from another commit, to compare two builds
# on the same machine) instead of building this tree's. ZRV_WEB_BENCH_SERVER_CPUS and
# ZRV_WEB_BENCH_CLIENT_CPUS (taskset lists, such as 4-5) put the servers and the load on those
# processors instead of the first and second half of the machine's, so that two benchmarks can run
# side by side.
set -euo pipefail

here=$(cd "$(dirname "${BASH_SOURCE[0]}")" && pwd)
repo=$(cd "$here/../.." && pwd)
seconds=${1:-5}
rounds=${ZRV_WEB_BENCH_ROUNDS:-3}

# ---- tools ------------------------------------------------------------------------------------
need=()
for p in nginx wrk; do
  dpkg-query -W -f='${Status}' "$p" 2>/dev/null | grep -q '^install ok installed$' || need+=("$p")
done
if [ ${#need[@]} -gt 0 ]; then
  [ "$(id -u)" -eq 0 ] || { echo "bench: run as root to install ${need[*]}" >&2; exit 1; }
  export DEBIAN_FRONTEND=noninteractive
  apt-get update -qq
  # Keep the packaged nginx service from starting during the install.
  if [ ! -e /usr/sbin/policy-rc.d ]; then
    printf '#!/bin/sh\nexit 101\n' > /usr/sbin/policy-rc.d
    chmod 755 /usr/sbin/policy-rc.d
    removePolicy=1
  fi
  apt-get install -y -qq --no-install-recommends "${need[@]}" >/dev/null
  [ -n "${removePolicy:-}" ] && rm -f /usr/sbin/policy-rc.d
fi

# ---- build ------------------------------------------------------------------------------------
cd "$repo"
source scripts/env.sh
bash scripts/install-deps.sh
if [ -n "${ZRV_WEB_BENCH_OURS:-}" ]; then
  ours_bin=$(readlink -f "$ZRV_WEB_BENCH_OURS")
else
  cmake --preset default >/dev/null
  cmake --build --preset default --target zrvwebbench -j3 >/dev/null
  ours_bin="$repo/build/bin/zrvwebbench"
fi

# ---- cores ------------------------------------------------------------------------------------
cores=$(nproc)
half=$((cores / 2))
[ "$half" -ge 1 ] || half=1
server_cpus="0-$((half - 1))"
client_cpus="$half-$((cores - 1))"
[ "$cores" -ge 2 ] || client_cpus="0"
# (A count of processors in a taskset list such as 4-5,7.)
cpu_count() { echo "$1" | tr ',' '\n' | awk -F- '{ n += NF == 2 ? $2 - $1 + 1 : 1 } END { print n }'; }
if [ -n "${ZRV_WEB_BENCH_SERVER_CPUS:-}" ]; then
  server_cpus=$ZRV_WEB_BENCH_SERVER_CPUS
  half=$(cpu_count "$server_cpus")
fi
if [ -n "${ZRV_WEB_BENCH_CLIENT_CPUS:-}" ]; then
  client_cpus=$ZRV_WEB_BENCH_CLIENT_CPUS
  cores=$((half + $(cpu_count "$client_cpus")))
fi
# Our server makes the answers that need an extension call (every request here) on its I/O
# threads, as nginx's workers do, and hands a call over only once it blocks: one I/O thread per
# server core, the server's own default, and as many nginx workers.
server_threads=${ZRV_WEB_BENCH_IO_THREADS:-$half}
io_threads=$server_threads
client_threads=$(( cores - half > 0 ? cores - half : 1 ))

# ---- files ------------------------------------------------------------------------------------
work=$(mktemp -d "${TMPDIR:-/tmp}/zrv-webbench.XXXXXX")
ours_pid=""
nginx_pid=""
cleanup() {
  [ -n "$ours_pid" ] && kill "$ours_pid" 2>/dev/null && wait "$ours_pid" 2>/dev/null || true
  [ -n "$nginx_pid" ] && kill "$nginx_pid" 2>/dev/null || true
  rm -rf "$work"
}
trap cleanup EXIT

free_port() { python3 -c 'import socket; s=socket.socket(); s.bind(("127.0.0.1",0)); print(s.getsockname()[1])'; }
ours_http=$(free_port); ours_https=$(free_port); nginx_http=$(free_port); nginx_https=$(free_port)

mkdir -p "$work/ext" "$work/wbem/certs" "$work/wbem/ini" "$work/nginx"
# (through a file: a pipe into `head` may end base64 with SIGPIPE, which stops the script)
head -c 3072 /dev/urandom | base64 -w 64 > "$work/ext/file.b64"
head -c 4096 "$work/ext/file.b64" > "$work/ext/file.html"
dynamic='<html><head><title>dynamic</title></head><body><p>GET /bench/dynamic, answer 1</p></body></html>'
openssl req -x509 -newkey rsa:2048 -nodes -days 30 -subj "/CN=localhost" \
  -keyout "$work/wbem/certs/server.key" -out "$work/wbem/certs/server.crt" 2>/dev/null
chmod 600 "$work/wbem/certs/server.key"
cat > "$work/wbem/ini/webserver.conf" <<EOF
IoThreads = $io_threads
MaxThreads = 32
KeepAliveTimeout = 75
EOF

cat > "$work/nginx/nginx.conf" <<EOF
user root;
worker_processes $server_threads;
pid $work/nginx/nginx.pid;
error_log $work/nginx/error.log;
events { worker_connections 4096; }
http {
  access_log $work/nginx/access.log combined buffer=64k flush=1s;
  client_body_temp_path $work/nginx/body;
  proxy_temp_path $work/nginx/proxy;
  fastcgi_temp_path $work/nginx/fastcgi;
  uwsgi_temp_path $work/nginx/uwsgi;
  scgi_temp_path $work/nginx/scgi;
  types { text/html html; }
  default_type text/html;
  sendfile on;
  tcp_nodelay on;
  open_file_cache max=1000 inactive=60s;
  keepalive_timeout 75;
  keepalive_requests 100000000;
  ssl_protocols TLSv1.2 TLSv1.3;
  ssl_session_cache shared:SSL:10m;
  ssl_session_tickets on;
  server {
    listen 127.0.0.1:$nginx_http;
    listen 127.0.0.1:$nginx_https ssl;
    ssl_certificate $work/wbem/certs/server.crt;
    ssl_certificate_key $work/wbem/certs/server.key;
    location = /bench/dynamic { return 200 '$dynamic'; }
    location /bench/ { alias $work/ext/; }
  }
}
EOF

# ---- servers ----------------------------------------------------------------------------------
# A port found free may be taken again before the server binds it (a client's connection on this
# busy machine): ours then says it did not start, and tries again on two other ports.
for attempt in 1 2 3 4 5; do
  taskset -c "$server_cpus" "$ours_bin" "$ours_http" "$ours_https" "$work/wbem" "$work/ext" > "$work/ours.out" 2>&1 &
  ours_pid=$!
  while kill -0 "$ours_pid" 2>/dev/null && ! grep -q '^ready$' "$work/ours.out"; do sleep 0.1; done
  grep -q '^ready$' "$work/ours.out" && break
  wait "$ours_pid" 2>/dev/null || true
  ours_pid=""
  [ "$attempt" -lt 5 ] || { cat "$work/ours.out" >&2; exit 1; }
  ours_http=$(free_port); ours_https=$(free_port)
done
taskset -c "$server_cpus" nginx -c "$work/nginx/nginx.conf" -g 'daemon off;' 2> "$work/nginx/stderr" &
nginx_pid=$!
for _ in $(seq 1 300); do
  if curl -sk -o /dev/null "http://127.0.0.1:$ours_http/bench/file.html" &&
     curl -sk -o /dev/null "http://127.0.0.1:$nginx_http/bench/file.html"; then break; fi
  sleep 0.1
done
for url in "http://127.0.0.1:$ours_http/bench/file.html" "http://127.0.0.1:$nginx_http/bench/file.html" \
           "https://127.0.0.1:$ours_https/bench/file.html" "https://127.0.0.1:$nginx_https/bench/file.html"; do
  cmp -s <(curl -sk "$url") "$work/ext/file.html" || { echo "bench: $url does not serve the file" >&2; exit 1; }
done

# CPU ticks used so far by a server (nginx: master and workers).
ticks_of() {
  local total=0 p
  for p in "$@" $(pgrep -P "$1" || true); do
    [ -r "/proc/$p/stat" ] || continue
    total=$((total + $(awk '{print $14 + $15}' "/proc/$p/stat")))
  done
  echo "$total"
}
hz=$(getconf CLK_TCK)
# Times a server's threads (nginx: master and workers) have gone to sleep so far: each sleep and
# wake-up costs CPU of its own, much of it on a busy or virtual host.
sleeps_of() {
  local total=0 p s
  for p in "$@" $(pgrep -P "$1" || true); do
    for s in /proc/$p/task/*/status; do
      [ -r "$s" ] && total=$((total + $(awk '/^voluntary_ctxt_switches/ { print $2 }' "$s" 2>/dev/null || echo 0)))
    done
  done
  echo "$total"
}

# run PID CONNECTIONS URL [HEADER]: one wrk run; prints "requests/s p99-us cpu-us-per-request
# non-2xx sleeps-per-request".
run_wrk() {
  local pid=$1 conns=$2 url=$3 header=${4:-}
  local threads=$(( conns < client_threads ? conns : client_threads ))
  local before after slept out
  before=$(ticks_of "$pid")
  slept=$(sleeps_of "$pid")
  if [ -n "$header" ]; then
    out=$(taskset -c "$client_cpus" wrk -t"$threads" -c"$conns" -d"${seconds}s" --latency -H "$header" "$url")
  else
    out=$(taskset -c "$client_cpus" wrk -t"$threads" -c"$conns" -d"${seconds}s" --latency "$url")
  fi
  after=$(ticks_of "$pid")
  slept=$(( $(sleeps_of "$pid") - slept ))
  echo "$out" | awk -v cpu=$((after - before)) -v hz="$hz" -v slept="$slept" '
    function us(v) { if (v ~ /us$/) return v + 0; if (v ~ /ms$/) return v * 1000; if (v ~ /s$/) return v * 1000000; return v }
    /Requests\/sec:/ { rps = $2 }
    /requests in/ { n = $1 }
    $1 == "99%" { p99 = us($2) }
    /Non-2xx/ { bad = $NF }
    END { if (n == 0) n = 1; printf "%.1f %.1f %.2f %d %.3f\n", rps, p99, cpu / hz * 1000000 / n, bad + 0, slept / n }'
}

# Full TLS handshakes per second: one `openssl s_time -new` per client core; prints
# "handshakes/s 0 cpu-us-per-handshake 0 sleeps-per-handshake".
run_handshakes() {
  local pid=$1 port=$2 start end total=0 i files=() before slept
  before=$(ticks_of "$pid")
  slept=$(sleeps_of "$pid")
  start=$(date +%s.%N)
  for i in $(seq 1 "$client_threads"); do
    taskset -c "$client_cpus" openssl s_time -connect "127.0.0.1:$port" -new -time "$seconds" > "$work/stime.$i" 2>&1 &
  done
  wait $(jobs -p | grep -v -e "^$ours_pid\$" -e "^$nginx_pid\$") 2>/dev/null || true
  end=$(date +%s.%N)
  for i in $(seq 1 "$client_threads"); do
    total=$((total + $(awk '/connections in .* real seconds/ { print $1; exit }' "$work/stime.$i" || echo 0)))
  done
  awk -v n="$total" -v s="$start" -v e="$end" -v cpu=$(( $(ticks_of "$pid") - before )) -v hz="$hz" \
      -v slept=$(( $(sleeps_of "$pid") - slept )) \
    'BEGIN { if (n == 0) n = 1; printf "%.1f 0 %.2f 0 %.3f\n", n / (e - s), cpu / hz * 1000000 / n, slept / n }'
}

cases=(
  "http-keepalive-c1|1|http|/bench/file.html|"
  "http-keepalive-c16|16|http|/bench/file.html|"
  "http-keepalive-c64|64|http|/bench/file.html|"
  "https-keepalive-c1|1|https|/bench/file.html|"
  "https-keepalive-c16|16|https|/bench/file.html|"
  "https-keepalive-c64|64|https|/bench/file.html|"
  "dynamic-http-c64|64|http|/bench/dynamic|"
  "new-connection-http-c16|16|http|/bench/file.html|Connection: close"
  "tls-full-handshakes|0|https||"
)

only=${ZRV_WEB_BENCH_CASES:-.}
selected=()
for c in "${cases[@]}"; do [[ "${c%%|*}" =~ $only ]] && selected+=("$c"); done
cases=("${selected[@]}")

declare -A results
for round in $(seq 1 "$rounds"); do
  echo "round $round of $rounds" >&2
  for c in "${cases[@]}"; do
    IFS='|' read -r name conns scheme path header <<< "$c"
    for side in ours nginx; do
      if [ "$side" = ours ]; then pid=$ours_pid; hp=$ours_http; sp=$ours_https; else pid=$nginx_pid; hp=$nginx_http; sp=$nginx_https; fi
      port=$([ "$scheme" = http ] && echo "$hp" || echo "$sp")
      if [ "$name" = tls-full-handshakes ]; then
        r=$(run_handshakes "$pid" "$port")
      else
        r=$(run_wrk "$pid" "$conns" "$scheme://127.0.0.1:$port$path" "$header")
      fi
      results["$name|$side|$round"]="$r"
      echo "  $name $side: $r" >&2
    done
  done
done

median() { printf '%s\n' "$@" | sort -g | awk '{ v[NR] = $1 } END { print v[int((NR + 1) / 2)] }'; }
field() { echo "$1" | awk -v f="$2" '{ print $f }'; }
ratio() { awk -v a="$1" -v b="$2" 'BEGIN { if (b == 0) print "n/a"; else printf "%.2f", a / b }'; }

echo
echo "Median of $rounds interleaved rounds of ${seconds}s; servers on cores $server_cpus (ours: $io_threads I/O threads and its workers; nginx: $server_threads workers), load on $client_cpus."
printf '%-26s %14s %14s %8s   %s\n' "case" "ours" "nginx" "ratio" "measure"
report() { # NAME FIELD LABEL
  local name=$1 f=$2 label=$3 o=() n=() r
  for r in $(seq 1 "$rounds"); do
    o+=("$(field "${results[$name|ours|$r]}" "$f")")
    n+=("$(field "${results[$name|nginx|$r]}" "$f")")
  done
  local mo mn
  mo=$(median "${o[@]}"); mn=$(median "${n[@]}")
  printf '%-26s %14s %14s %8s   %s\n' "$name" "$mo" "$mn" "$(ratio "$mo" "$mn")" "$label"
}
for c in "${cases[@]}"; do
  name=${c%%|*}
  if [ "$name" = tls-full-handshakes ]; then report "$name" 1 "handshakes/s (target >= 0.9)"
  elif [[ "$name" == *keepalive* ]]; then report "$name" 1 "requests/s (target >= 0.8)"
  else report "$name" 1 "requests/s"; fi
done
ran() { [ -n "${results[$1|ours|1]:-}" ]; }
ran http-keepalive-c64 && report http-keepalive-c64 2 "p99 latency us (target <= 2)"
ran https-keepalive-c64 && report https-keepalive-c64 2 "p99 latency us (target <= 2)"
# CPU per request at every scenario (both servers' every thread and process; a full handshake
# counts as a request).
for c in "${cases[@]}"; do
  report "${c%%|*}" 3 "CPU us per request (target <= 1.0)"
done
for c in "${cases[@]}"; do
  report "${c%%|*}" 5 "sleeps per request (every thread)"
done
bad=0
for k in "${!results[@]}"; do bad=$((bad + $(field "${results[$k]}" 4))); done
[ "$bad" -eq 0 ] || echo "warning: $bad answers were not 2xx" >&2
