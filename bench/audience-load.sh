#!/bin/sh
# GET /state under load from wrk: our audience server (every request hops to the GUI thread),
# a minimal Asio server writing the same bytes, and nginx serving them when it is installed.
# Figures only: this script never fails on a time. It stops only the processes it started.
# Usage: bench/audience-load.sh [build dir] [seconds per run]
set -u
BUILD=${1:-build}
SECONDS_PER_RUN=${2:-5}
if ! command -v wrk >/dev/null 2>&1; then
  echo "audience-load: wrk is not installed; skipped"
  exit 0
fi
if [ ! -x "$BUILD/bench/AudienceLoadServer" ] || [ ! -x "$BUILD/bench/ReferenceHttpServer" ]; then
  echo "audience-load: servers not built in $BUILD/bench; skipped"
  exit 0
fi
WORK=$(mktemp -d)
PIDS=""
cleanup() {
  for pid in $PIDS; do kill "$pid" 2>/dev/null; done
  for pid in $PIDS; do
    i=0
    while kill -0 "$pid" 2>/dev/null && [ $i -lt 50 ]; do sleep 0.1; i=$((i + 1)); done
    kill -9 "$pid" 2>/dev/null
  done
  rm -rf "$WORK"
}
trap cleanup EXIT INT TERM

CORES=$(nproc)
SERVER_CPUS=""
WRK_CPUS=""
if [ "$CORES" -ge 4 ] && command -v taskset >/dev/null 2>&1; then
  HALF=$((CORES / 2))
  SERVER_CPUS="taskset -c 0-$((HALF - 1))"
  WRK_CPUS="taskset -c $HALF-$((CORES - 1))"
fi

# Starts a server that prints "PORT <n>" and waits for that line.
start_server() {
  name=$1; shift
  $SERVER_CPUS "$@" >"$WORK/$name.out" 2>"$WORK/$name.err" &
  pid=$!
  PIDS="$PIDS $pid"
  i=0
  while ! grep -q '^PORT ' "$WORK/$name.out" 2>/dev/null; do
    sleep 0.1; i=$((i + 1))
    if [ $i -gt 100 ]; then echo "audience-load: $name did not start"; return 1; fi
  done
  sed -n 's/^PORT //p' "$WORK/$name.out" | head -1
}

OURS=$(start_server ours "$BUILD/bench/AudienceLoadServer" 0) || exit 0
# The exact response bytes of our server, for the reference and nginx.
python3 - "$OURS" "$WORK" <<'PY'
import socket, sys
port, work = int(sys.argv[1]), sys.argv[2]
s = socket.create_connection(("127.0.0.1", port))
s.sendall(b"GET /state?v=bench HTTP/1.1\r\nHost: x\r\n\r\n")
data = b""
while True:
    chunk = s.recv(65536)
    if not chunk: break
    data += chunk
open(work + "/response", "wb").write(data)
open(work + "/state.json", "wb").write(data.split(b"\r\n\r\n", 1)[1])
PY
REF=$(start_server reference "$BUILD/bench/ReferenceHttpServer" "$WORK/response") || exit 0

NGINX_PORT=""
if command -v nginx >/dev/null 2>&1; then
  NGINX_PORT=$(python3 -c 'import socket; s=socket.socket(); s.bind(("127.0.0.1",0)); print(s.getsockname()[1])')
  mkdir -p "$WORK/nginx/root"
  cp "$WORK/state.json" "$WORK/nginx/root/state"
  cat >"$WORK/nginx/nginx.conf" <<CONF
worker_processes 1;
daemon off;
pid $WORK/nginx/nginx.pid;
error_log $WORK/nginx/error.log;
events { worker_connections 1024; }
http {
  access_log off;
  keepalive_timeout 0;
  client_body_temp_path $WORK/nginx; proxy_temp_path $WORK/nginx; fastcgi_temp_path $WORK/nginx;
  uwsgi_temp_path $WORK/nginx; scgi_temp_path $WORK/nginx;
  server {
    listen 127.0.0.1:$NGINX_PORT;
    root $WORK/nginx/root;
    location = /state { default_type "application/json; charset=utf-8"; add_header Cache-Control no-store; }
  }
}
CONF
  $SERVER_CPUS nginx -c "$WORK/nginx/nginx.conf" -p "$WORK/nginx" >/dev/null 2>&1 &
  PIDS="$PIDS $!"
  sleep 0.5
fi

echo "== GET /state, $SECONDS_PER_RUN s per run, nproc $CORES${SERVER_CPUS:+, servers and wrk pinned apart}"
printf '%-10s %5s %12s %10s %10s\n' server conns "requests/s" p50 p99
run() {
  name=$1; port=$2; conns=$3
  threads=$([ "$conns" -ge 2 ] && echo 2 || echo 1)
  $WRK_CPUS wrk -t"$threads" -c"$conns" -d"${SECONDS_PER_RUN}s" --latency "http://127.0.0.1:$port/state?v=bench" \
    >"$WORK/wrk.out" 2>&1
  rps=$(awk '/^Requests\/sec:/ {print $2}' "$WORK/wrk.out")
  p50=$(awk '$1 == "50%" {print $2}' "$WORK/wrk.out")
  p99=$(awk '$1 == "99%" {print $2}' "$WORK/wrk.out")
  printf '%-10s %5s %12s %10s %10s\n' "$name" "$conns" "${rps:-?}" "${p50:-?}" "${p99:-?}"
  echo "$name $conns ${rps:-0}" >>"$WORK/rates"
}
for conns in 1 8 60; do
  run ours "$OURS" "$conns"
  run reference "$REF" "$conns"
  [ -n "$NGINX_PORT" ] && run nginx "$NGINX_PORT" "$conns"
done
[ -z "$NGINX_PORT" ] && echo "(nginx is not installed: no nginx figures)"
echo "== our rate / reference rate"
for conns in 1 8 60; do
  awk -v c="$conns" '$2 == c && $1 == "ours" {o=$3} $2 == c && $1 == "reference" {r=$3}
       $2 == c && $1 == "nginx" {n=$3}
       END { printf "%5s conns: %.2f of reference", c, (r > 0 ? o / r : 0); if (n > 0) printf ", %.2f of nginx", o / n; print "" }' \
    "$WORK/rates"
done
exit 0
