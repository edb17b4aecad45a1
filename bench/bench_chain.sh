#!/usr/bin/env bash
# Load benchmark of the program's two ports: requests per second of a small JSON route behind
# the whole request chain (with a bearer token, as the application calls it), of a 4 KiB file
# on the static port, and of the same file served by nginx with as many worker processes as our
# servers have network threads. Prints the figures and the ratio of the static ones.
#
#   bench/bench_chain.sh   (THREADS, CONNECTIONS, DURATION, ROUNDS and BUILD_DIR may be set)
#
# The machine is usually shared with builds, so the three runs alternate for ROUNDS rounds and
# the best figure of each is kept: noise only ever lowers a figure.
set -euo pipefail
# shellcheck source=bench/nginx_peer.sh
source "$(dirname "$0")/nginx_peer.sh"

ROOT=$(cd "$(dirname "$0")/.." && pwd)
BUILD_DIR=${BUILD_DIR:-$ROOT/build-bench-chain}
THREADS=${THREADS:-4}
CONNECTIONS=${CONNECTIONS:-64}
DURATION=${DURATION:-5s}
ROUNDS=${ROUNDS:-3}
WRK_THREADS=${WRK_THREADS:-$THREADS}

for tool in wrk nginx cmake python3; do
  command -v "$tool" >/dev/null || { echo "bench_http: $tool is not installed" >&2; exit 1; }
done

cmake -S "$ROOT" -B "$BUILD_DIR" -G Ninja -DCMAKE_BUILD_TYPE=Release -DULVO_BENCH=ON -DULVO_TESTS=OFF >/dev/null
cmake --build "$BUILD_DIR" --target bench_chain_server >/dev/null

WORK=$(mktemp -d /tmp/bench_http.XXXXXX)
SERVER_PID=""
NGINX_PID=""
cleanup() {
  [ -n "$SERVER_PID" ] && kill "$SERVER_PID" 2>/dev/null && wait "$SERVER_PID" 2>/dev/null || true
  [ -n "$NGINX_PID" ] && kill "$NGINX_PID" 2>/dev/null && wait "$NGINX_PID" 2>/dev/null || true
  rm -rf "$WORK"
}
trap cleanup EXIT

mkdir -p "$WORK/www"
python3 -c "import sys; sys.stdout.write(('0123456789abcdef' * 256)[:4096])" > "$WORK/www/file.txt"
echo '<html>app</html>' > "$WORK/www/index.html"

# Our server prints its two ports and a token, one a line.
"$BUILD_DIR/bench/bench_chain_server" "$WORK/www" "$THREADS" > "$WORK/ports" &
SERVER_PID=$!
for _ in $(seq 50); do [ "$(wc -l < "$WORK/ports")" -ge 3 ] && break; sleep 0.1; done
API_PORT=$(awk '$1=="api"{print $2}' "$WORK/ports")
STATIC_PORT=$(awk '$1=="static"{print $2}' "$WORK/ports")
TOKEN=$(awk '$1=="token"{print $2}' "$WORK/ports")
[ -n "$API_PORT" ] && [ -n "$STATIC_PORT" ] || { echo "bench_http: server did not start" >&2; exit 1; }

start_nginx_peer "$WORK" "$THREADS"

# rps URL [header]
rps() {
  wrk -t "$WRK_THREADS" -c "$CONNECTIONS" -d "$DURATION" ${2:+-H "$2"} "$1" | awk '/^Requests\/sec:/{print $2}'
}
AUTH="Authorization: Bearer $TOKEN"
[ "$(curl -s -o /dev/null -w '%{http_code}' -H "$AUTH" "http://127.0.0.1:$API_PORT/api/json")" = 200 ] ||
  { echo "bench_chain: the chain refused the token" >&2; exit 1; }

# A short warm-up of each, then the measured runs.
wrk -t 1 -c 4 -d 1s -H "$AUTH" "http://127.0.0.1:$API_PORT/api/json" >/dev/null
for url in "http://127.0.0.1:$STATIC_PORT/file.txt" "http://127.0.0.1:$NGINX_PORT/file.txt"; do
  wrk -t 1 -c 4 -d 1s "$url" >/dev/null
done
best() { awk -v a="$1" -v b="$2" 'BEGIN { print (b + 0 > a + 0) ? b : a }'; }
JSON=0; STATIC=0; NGINX=0
for _ in $(seq "$ROUNDS"); do
  JSON=$(best "$JSON" "$(rps "http://127.0.0.1:$API_PORT/api/json" "$AUTH")")
  STATIC=$(best "$STATIC" "$(rps "http://127.0.0.1:$STATIC_PORT/file.txt")")
  NGINX=$(best "$NGINX" "$(rps "http://127.0.0.1:$NGINX_PORT/file.txt")")
done

echo "threads=$THREADS connections=$CONNECTIONS duration=$DURATION, best of $ROUNDS rounds"
printf '%-28s %12s req/s\n' "json route, whole chain" "$JSON" "static port, 4 KiB file" "$STATIC" "nginx, same file" "$NGINX"
awk -v s="$STATIC" -v n="$NGINX" 'BEGIN { printf "static / nginx ratio          %.2f (aim: at least 0.80)\n", s / n }'
