#!/bin/sh
# GET /state under load from wrk: our audience server (every request hops to the GUI thread),
# a minimal Asio server writing the same bytes, and nginx serving them when it is installed.
# Figures only: this script never fails on a time. It stops only the processes it started.
# Each load runs in rounds, the three servers one after another in each round, and the figures
# compared are each server's medians over the rounds: a burst of noise on the machine then moves
# one run, not the comparison.
# Usage: bench/audience-load.sh [build dir] [seconds per run] [rounds]
set -u
BUILD=${1:-build}
SECONDS_PER_RUN=${2:-5}
ROUNDS=${3:-3}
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
# Whether the process runs (an ended child that is not yet reaped does not).
running() {
  state=$(ps -o stat= -p "$1" 2>/dev/null)
  [ -n "$state" ] && [ "${state#Z}" = "$state" ]
}
# Ends every process this script started, by pid: TERM, up to 5 s, then KILL; reaps each one.
cleanup() {
  for pid in $PIDS; do kill "$pid" 2>/dev/null; done
  for pid in $PIDS; do
    i=0
    while running "$pid" && [ $i -lt 50 ]; do sleep 0.1; i=$((i + 1)); done
    kill -9 "$pid" 2>/dev/null
    wait "$pid" 2>/dev/null
  done
  PIDS=""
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

# Starts a server that prints "PORT <n>", waits for that line and sets STARTED_PORT. Runs in this
# shell, never in a command substitution, so that PIDS keeps the server's pid for the cleanup.
start_server() {
  name=$1; shift
  $SERVER_CPUS "$@" >"$WORK/$name.out" 2>"$WORK/$name.err" &
  PIDS="$PIDS $!"
  i=0
  while ! grep -q '^PORT ' "$WORK/$name.out" 2>/dev/null; do
    sleep 0.1; i=$((i + 1))
    if [ $i -gt 100 ]; then echo "audience-load: $name did not start"; return 1; fi
  done
  STARTED_PORT=$(sed -n 's/^PORT //p' "$WORK/$name.out" | head -1)
}

start_server ours "$BUILD/bench/AudienceLoadServer" 0 || exit 0
OURS=$STARTED_PORT
# The raw response of the server on 127.0.0.1:$1 to GET /state, written to the file $2.
fetch_state() {
  python3 - "$1" "$2" <<'PY'
import socket, sys
s = socket.create_connection(("127.0.0.1", int(sys.argv[1])))
s.sendall(b"GET /state?v=bench HTTP/1.1\r\nHost: x\r\n\r\n")
data = b""
while True:
    chunk = s.recv(65536)
    if not chunk: break
    data += chunk
open(sys.argv[2], "wb").write(data)
PY
}
# The exact response bytes of our server, for the reference and nginx.
fetch_state "$OURS" "$WORK/response"
start_server reference "$BUILD/bench/ReferenceHttpServer" "$WORK/response" || exit 0
REF=$STARTED_PORT

# Waits until something accepts connections on 127.0.0.1:$1 (at most 10 s).
wait_for_port() {
  python3 - "$1" <<'PY'
import socket, sys, time
end = time.monotonic() + 10
while time.monotonic() < end:
    try:
        socket.create_connection(("127.0.0.1", int(sys.argv[1])), timeout=1).close()
        sys.exit(0)
    except OSError:
        time.sleep(0.05)
sys.exit(1)
PY
}

# nginx, when installed (Debian: nginx, nginx-light or nginx-core), serves the same body as a
# file with "Connection: close": one process (no master, no worker to orphan), bound to
# 127.0.0.1 on a free port, every file it writes in the temporary folder.
NGINX_PORT=""
NGINX_NOTE=""
if ! command -v nginx >/dev/null 2>&1; then
  NGINX_NOTE="nginx skipped: not installed"
else
  NGINX_PORT=$(python3 -c 'import socket; s=socket.socket(); s.bind(("127.0.0.1",0)); print(s.getsockname()[1])')
  mkdir -p "$WORK/nginx/root"
  python3 -c 'import sys; open(sys.argv[2], "wb").write(open(sys.argv[1], "rb").read().partition(b"\r\n\r\n")[2])' \
    "$WORK/response" "$WORK/nginx/root/state"
  cat >"$WORK/nginx/nginx.conf" <<CONF
daemon off;
master_process off;
worker_processes 1;
pid $WORK/nginx/nginx.pid;
error_log $WORK/nginx/error.log;
events { worker_connections 1024; }
http {
  access_log off;
  keepalive_timeout 0;
  server_tokens off;
  etag off;
  client_body_temp_path $WORK/nginx/body; proxy_temp_path $WORK/nginx/proxy;
  fastcgi_temp_path $WORK/nginx/fastcgi; uwsgi_temp_path $WORK/nginx/uwsgi; scgi_temp_path $WORK/nginx/scgi;
  server {
    listen 127.0.0.1:$NGINX_PORT;
    root $WORK/nginx/root;
    location = /state { default_type "application/json; charset=utf-8"; add_header Cache-Control no-store; }
  }
}
CONF
  $SERVER_CPUS nginx -p "$WORK/nginx/" -e "$WORK/nginx/error.log" -c "$WORK/nginx/nginx.conf" \
    >"$WORK/nginx/out" 2>&1 &
  NGINX_PID=$!
  PIDS="$PIDS $NGINX_PID"
  if ! wait_for_port "$NGINX_PORT" || ! kill -0 "$NGINX_PID" 2>/dev/null; then
    NGINX_NOTE="nginx skipped: it did not start ($(tail -n 1 "$WORK/nginx/error.log" 2>/dev/null))"
    NGINX_PORT=""
  elif ! fetch_state "$NGINX_PORT" "$WORK/nginx-response" ||
       ! python3 - "$WORK/nginx-response" "$WORK/response" <<'PY'
import sys
head, _, body = open(sys.argv[1], "rb").read().partition(b"\r\n\r\n")
same = body == open(sys.argv[2], "rb").read().partition(b"\r\n\r\n")[2]
closes = b"\r\nconnection: close" in head.lower()
sys.exit(0 if same and closes else 1)
PY
  then
    NGINX_NOTE="nginx skipped: its answer was not the same body with Connection: close"
    NGINX_PORT=""
  fi
fi

echo "== GET /state, $SECONDS_PER_RUN s per run, $ROUNDS rounds, nproc $CORES${SERVER_CPUS:+, servers and wrk pinned apart}"
printf '%-10s %5s %5s %12s %10s %10s\n' server conns round "requests/s" p50 p99
# wrk's latency text ("812.00us", "1.20ms", "2.01s") in microseconds.
to_us() {
  echo "$1" | awk '{ v = $1 + 0; if ($1 ~ /ms$/) v *= 1000; else if ($1 ~ /[0-9]s$/) v *= 1000000; print v }'
}
run() {
  name=$1; port=$2; conns=$3; round=$4
  threads=$([ "$conns" -ge 2 ] && echo 2 || echo 1)
  $WRK_CPUS wrk -t"$threads" -c"$conns" -d"${SECONDS_PER_RUN}s" --latency "http://127.0.0.1:$port/state?v=bench" \
    >"$WORK/wrk.out" 2>&1
  rps=$(awk '/^Requests\/sec:/ {print $2}' "$WORK/wrk.out")
  p50=$(awk '$1 == "50%" {print $2}' "$WORK/wrk.out")
  p99=$(awk '$1 == "99%" {print $2}' "$WORK/wrk.out")
  printf '%-10s %5s %5s %12s %10s %10s\n' "$name" "$conns" "$round" "${rps:-?}" "${p50:-?}" "${p99:-?}"
  echo "$name $conns ${rps:-0} $(to_us "${p50:-0}") $(to_us "${p99:-0}")" >>"$WORK/rates"
}
for conns in 1 8 60; do
  round=1
  while [ "$round" -le "$ROUNDS" ]; do
    run ours "$OURS" "$conns" "$round"
    run reference "$REF" "$conns" "$round"
    [ -n "$NGINX_PORT" ] && run nginx "$NGINX_PORT" "$conns" "$round"
    round=$((round + 1))
  done
done
[ -n "$NGINX_NOTE" ] && echo "($NGINX_NOTE)"
python3 - "$WORK/rates" <<'PY'
import statistics, sys
runs = {}
for line in open(sys.argv[1]):
    name, conns, rps, p50, p99 = line.split()
    runs.setdefault((name, int(conns)), []).append((float(rps), float(p50), float(p99)))
med = {key: tuple(statistics.median(v[i] for v in values) for i in range(3)) for key, values in runs.items()}
print("== medians over the rounds")
print("%-10s %5s %12s %10s %10s" % ("server", "conns", "requests/s", "p50 us", "p99 us"))
for (name, conns), (rps, p50, p99) in sorted(med.items(), key=lambda item: (item[0][1], item[0][0])):
    print("%-10s %5d %12.0f %10.0f %10.0f" % (name, conns, rps, p50, p99))
print("== ours beside the others: rate ratio (goal vs nginx >= 0.5), p99 ratio (goal vs nginx <= 2)")
for conns in sorted({c for _, c in med}):
    ours = med.get(("ours", conns))
    if not ours:
        continue
    text = "%5d conns:" % conns
    for other in ("reference", "nginx"):
        them = med.get((other, conns))
        if them and them[0] > 0 and them[2] > 0:
            text += " rate %.2f of %s, p99 %.2f of %s;" % (ours[0] / them[0], other, ours[2] / them[2], other)
    print(text.rstrip(";"))
PY
exit 0
