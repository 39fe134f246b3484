#!/bin/sh
# Load test of the web service on loopback with wrk (50 connections):
#   GET /health and POST /api/generate-with-proof on kvx41,
#   side by side with nginx serving a static JSON file on another port.
# Prints requests/s and p99 latency of each and the ratios to nginx.
#
# Usage: bench/web_bench.sh [path/to/kvx41]   (default: build/cmd/kvx41/kvx41)
# Environment: DURATION (default 10s), CONNECTIONS (50), THREADS (2).
# wrk and nginx come from Debian; they are installed when missing.
set -eu

here=$(cd "$(dirname "$0")" && pwd)
root=$(dirname "$here")
bin=${1:-${KVX41_BIN:-$root/build/cmd/kvx41/kvx41}}
duration=${DURATION:-10s}
conns=${CONNECTIONS:-50}
threads=${THREADS:-2}

[ -x "$bin" ] || { echo "web_bench: no kvx41 binary at $bin (build the kvx41 target first)" >&2; exit 1; }
bin=$(cd "$(dirname "$bin")" && pwd)/$(basename "$bin")

missing=""
command -v wrk >/dev/null 2>&1 || missing="$missing wrk"
command -v nginx >/dev/null 2>&1 || [ -x /usr/sbin/nginx ] || missing="$missing nginx-light"
if [ -n "$missing" ]; then
  echo "web_bench: installing:$missing"
  SUDO=""
  if [ "$(id -u)" != 0 ]; then SUDO="sudo"; fi
  export DEBIAN_FRONTEND=noninteractive
  $SUDO apt-get update -qq </dev/null
  # shellcheck disable=SC2086
  $SUDO apt-get install -y -qq --no-install-recommends $missing </dev/null
fi
nginx_bin=$(command -v nginx || echo /usr/sbin/nginx)

work=$(mktemp -d /tmp/kvx-web-bench.XXXXXX)
kvx_pid=""
nginx_pid=""
cleanup() {
  [ -n "$kvx_pid" ] && kill "$kvx_pid" 2>/dev/null || true
  [ -n "$nginx_pid" ] && kill "$nginx_pid" 2>/dev/null || true
  wait 2>/dev/null || true
  rm -rf "$work"
}
trap cleanup EXIT INT TERM

free_port() {
  python3 -c 'import socket; s=socket.socket(); s.bind(("127.0.0.1",0)); print(s.getsockname()[1])'
}

wait_port() {  # port
  i=0
  until python3 -c "import socket,sys; socket.create_connection(('127.0.0.1',$1),timeout=1)" 2>/dev/null; do
    i=$((i + 1))
    [ $i -lt 200 ] || { echo "web_bench: nothing listens on port $1" >&2; cat "$work"/*/std*.txt "$work"/nginx/error.log 2>/dev/null >&2; exit 1; }
    sleep 0.1
  done
}

# --- kvx41 ---
kvx_port=$(free_port)
mkdir -p "$work/kvx"
(cd "$work/kvx" && exec "$bin" --web internal --listen "127.0.0.1:$kvx_port" </dev/null >stdout.txt 2>stderr.txt) &
kvx_pid=$!
wait_port "$kvx_port"
token=$(sed -n 's/.*🔐 Access token: \([0-9a-f]*\).*/\1/p' "$work/kvx/stderr.txt" | head -n 1)
[ -n "$token" ] || { echo "web_bench: no access token in the kvx41 log" >&2; exit 1; }

# --- nginx with a static JSON file ---
nginx_port=$(free_port)
mkdir -p "$work/nginx/html" "$work/nginx/tmp"
printf '{"status":"ok","version":"2.0.0"}\n' >"$work/nginx/html/health.json"
cat >"$work/nginx/nginx.conf" <<CONF
worker_processes auto;
daemon off;
pid $work/nginx/nginx.pid;
error_log $work/nginx/error.log;
events { worker_connections 1024; }
http {
  access_log off;
  client_body_temp_path $work/nginx/tmp;
  proxy_temp_path $work/nginx/tmp;
  fastcgi_temp_path $work/nginx/tmp;
  uwsgi_temp_path $work/nginx/tmp;
  scgi_temp_path $work/nginx/tmp;
  server {
    listen 127.0.0.1:$nginx_port;
    root $work/nginx/html;
    location = /health { default_type application/json; try_files /health.json =404; }
  }
}
CONF
"$nginx_bin" -p "$work/nginx" -c "$work/nginx/nginx.conf" &
nginx_pid=$!
wait_port "$nginx_port"

# run <label> <url> [lua script]: prints "label req/s p99(ms)" to the results file.
run() {
  label=$1 url=$2 script=${3:-}
  if [ -n "$script" ]; then
    out=$(KVX_TOKEN=$token wrk -t"$threads" -c"$conns" -d"$duration" --latency -s "$script" "$url")
  else
    out=$(wrk -t"$threads" -c"$conns" -d"$duration" --latency "$url")
  fi
  echo "$out" | grep -E "non-2xx|non-200|Socket errors" >&2 || true
  rps=$(echo "$out" | awk '/^Requests\/sec:/ {print $2}')
  p99=$(echo "$out" | awk '$1 == "99%" {v=$2; if (v ~ /us$/) {sub("us","",v); v=v/1000} else if (v ~ /ms$/) {sub("ms","",v)} else if (v ~ /s$/) {sub("s","",v); v=v*1000}; print v}')
  printf '%s %s %s\n' "$label" "$rps" "$p99" >>"$work/results"
}

: >"$work/results"
run nginx_static "http://127.0.0.1:$nginx_port/health"
run kvx_health "http://127.0.0.1:$kvx_port/health"
run kvx_proof "http://127.0.0.1:$kvx_port/api/generate-with-proof" "$here/web_bench_proof.lua"

echo "wrk: $threads threads, $conns connections, $duration each, loopback; $(nproc) CPU cores; load average $(cut -d' ' -f1-3 /proc/loadavg)"
awk '
  { rps[$1] = $2; p99[$1] = $3; order[NR] = $1 }
  END {
    printf "%-14s %12s %10s %12s\n", "target", "req/s", "p99 ms", "vs nginx";
    for (i = 1; i <= NR; i++) {
      k = order[i];
      printf "%-14s %12.0f %10.2f %11.0f%%\n", k, rps[k], p99[k], 100 * rps[k] / rps["nginx_static"];
    }
    ok = 1;
    if (rps["kvx_proof"] < 0.70 * rps["nginx_static"]) { print "below target: proof route under 70% of nginx"; ok = 0 }
    if (p99["kvx_proof"] >= 5) { print "below target: proof route p99 not under 5 ms"; ok = 0 }
    if (rps["kvx_health"] < 0.85 * rps["nginx_static"]) { print "below target: /health under 85% of nginx"; ok = 0 }
    if (ok) print "all targets met";
  }' "$work/results"
