#!/usr/bin/env bash
# Slow-client benchmark: an administrator's page loads (each on a new connection) on the project's
# web server (zrvwebbench, an optimised build, default settings) and on nginx in the same run,
# quiet, while 300 connections from 127.0.0.1 trickle a header line every 5 seconds, and while
# 2,000 do so from 20 addresses; both servers run with the same open-files limit (1,024, so the
# 2,000 are more than either may hold). The same again with each page load over HTTPS (a new
# handshake each, as a browser's new connection makes), the tricklers on the HTTP port of the
# same server. Prints loads per second, failed loads and latency per case, and last the ratios
# loaded/quiet of each server. Not a test: CI never runs it.
#
#   bash bench/web/slow_clients.sh [MEASURE-SECONDS]   (default 20; run as root: installs nginx)
#
# ZRV_SLOW_BENCH_FILES sets the servers' open-files limit; ZRV_SLOW_BENCH_EVERY the seconds between
# a trickling connection's lines.
set -euo pipefail

here=$(cd "$(dirname "${BASH_SOURCE[0]}")" && pwd)
repo=$(cd "$here/../.." && pwd)
measure=${1:-20}
files=${ZRV_SLOW_BENCH_FILES:-1024}
every=${ZRV_SLOW_BENCH_EVERY:-5}

if ! command -v nginx >/dev/null; then
  [ "$(id -u)" -eq 0 ] || { echo "bench: run as root to install nginx" >&2; exit 1; }
  export DEBIAN_FRONTEND=noninteractive
  apt-get update -qq
  # Keep the packaged nginx service from starting during the install.
  if [ ! -e /usr/sbin/policy-rc.d ]; then
    printf '#!/bin/sh\nexit 101\n' > /usr/sbin/policy-rc.d
    chmod 755 /usr/sbin/policy-rc.d
    removePolicy=1
  fi
  apt-get install -y -qq --no-install-recommends nginx >/dev/null
  [ -n "${removePolicy:-}" ] && rm -f /usr/sbin/policy-rc.d
fi

cd "$repo"
source scripts/env.sh
bash scripts/install-deps.sh
cmake --preset default >/dev/null
cmake --build --preset default --target zrvwebbench -j4 >/dev/null
ours_bin="$repo/build/bin/zrvwebbench"

work=$(mktemp -d "${TMPDIR:-/tmp}/zrv-slowbench.XXXXXX")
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
head -c 3072 /dev/urandom | base64 -w 64 > "$work/ext/file.b64"
head -c 4096 "$work/ext/file.b64" > "$work/ext/file.html"
openssl req -x509 -newkey rsa:2048 -nodes -days 30 -subj "/CN=localhost" \
  -keyout "$work/wbem/certs/server.key" -out "$work/wbem/certs/server.crt" 2>/dev/null
chmod 600 "$work/wbem/certs/server.key"
: > "$work/wbem/ini/webserver.conf"   # the defaults: SlowRequestTimeout 10, MaxConnectionsPerClient 256

cat > "$work/nginx/nginx.conf" <<CONF
user root;
worker_processes 2;
pid $work/nginx/nginx.pid;
error_log $work/nginx/error.log;
events { worker_connections 4096; }
http {
  access_log off;
  client_body_temp_path $work/nginx/body;
  proxy_temp_path $work/nginx/proxy;
  fastcgi_temp_path $work/nginx/fastcgi;
  uwsgi_temp_path $work/nginx/uwsgi;
  scgi_temp_path $work/nginx/scgi;
  types { text/html html; }
  default_type text/html;
  server {
    listen 127.0.0.1:$nginx_http;
    listen 127.0.0.1:$nginx_https ssl;
    ssl_certificate $work/wbem/certs/server.crt;
    ssl_certificate_key $work/wbem/certs/server.key;
    location /bench/ { alias $work/ext/; }
  }
}
CONF

( ulimit -n "$files"; exec "$ours_bin" "$ours_http" "$ours_https" "$work/wbem" "$work/ext" ) > "$work/ours.out" 2>&1 &
ours_pid=$!
( ulimit -n "$files"; exec nginx -c "$work/nginx/nginx.conf" -g 'daemon off;' ) 2> "$work/nginx/stderr" &
nginx_pid=$!
for _ in $(seq 1 300); do
  if curl -s -o /dev/null "http://127.0.0.1:$ours_http/bench/file.html" &&
     curl -s -o /dev/null "http://127.0.0.1:$nginx_http/bench/file.html"; then break; fi
  sleep 0.1
done

cases=("quiet|0|1|" "300 trickling, 127.0.0.1|300|1|" "2000 trickling, 20 addresses|2000|20|"
       "quiet, HTTPS loads|0|1|https" "300 trickling, HTTPS loads|300|1|https")
declare -A result
printf "%-30s %-6s %10s %8s %9s %9s %9s\n" "case" "server" "loads/s" "failed" "p50 ms" "p99 ms" "reopened"
for c in "${cases[@]}"; do
  IFS='|' read -r name conns sources tls <<<"$c"
  for server in ours nginx; do
    port=$ours_http loads=$ours_https
    [ "$server" = nginx ] && port=$nginx_http loads=$nginx_https
    extra=()
    [ -n "$tls" ] && extra=(--https --load-port "$loads")
    line=$(python3 "$here/slow_clients.py" "$port" --conns "$conns" --sources "$sources" --every "$every" \
      --measure "$measure" "${extra[@]}")
    result["$name|$server"]=$line
    read -r rate failed p50 p99 reopened <<<"$line"
    printf "%-30s %-6s %10s %8s %9s %9s %9s\n" "$name" "$server" "$rate" "$failed" "$p50" "$p99" "$reopened"
    sleep 2 # the tricklers' connections close before the next case
  done
done

echo
echo "ratios loaded/quiet of page loads per second (1.00: the trickling connections take nothing away):"
for c in "${cases[@]}"; do
  IFS='|' read -r name conns _ tls <<<"$c"
  [ "$conns" -eq 0 ] && continue
  base=quiet
  [ -n "$tls" ] && base="quiet, HTTPS loads"
  for server in ours nginx; do
    read -r quiet _ <<<"${result["$base|$server"]}"
    read -r loaded failed _ <<<"${result["$name|$server"]}"
    awk -v n="$name" -v s="$server" -v q="$quiet" -v l="$loaded" -v f="$failed" \
      'BEGIN { r = 0; if (q > 0) r = l / q; printf "  %-30s %-6s %.2f (%d failed)\n", n, s, r, f }'
  done
done
