#!/usr/bin/env bash
# Load benchmark of the HTTP server: requests per second of a small JSON route and of a 4 KiB,
# a 1 MiB and a 16 MiB static file, and of the same files served by nginx with as many worker
# processes as our server has network threads. Prints the figures and the ratios of the static
# ones.
#
#   bench/bench_http.sh   (THREADS, CONNECTIONS, DURATION, ROUNDS, BUILD_DIR and JOBS may be set)
#
# The machine is usually shared with builds, so the three runs alternate for ROUNDS rounds and
# the best figure of each is kept: noise only ever lowers a figure.
set -euo pipefail
# shellcheck source=bench/nginx_peer.sh
source "$(dirname "$0")/nginx_peer.sh"

ROOT=$(cd "$(dirname "$0")/.." && pwd)
BUILD_DIR=${BUILD_DIR:-/work/build-http-bench}
THREADS=${THREADS:-4}
CONNECTIONS=${CONNECTIONS:-64}
DURATION=${DURATION:-5s}
ROUNDS=${ROUNDS:-3}
WRK_THREADS=${WRK_THREADS:-$THREADS}
JOBS=${JOBS:-4}

for tool in wrk nginx cmake python3; do
  command -v "$tool" >/dev/null || { echo "bench_http: $tool is not installed" >&2; exit 1; }
done

cmake -S "$ROOT" -B "$BUILD_DIR" -G Ninja -DCMAKE_BUILD_TYPE=Release -DULVO_BENCH=ON -DULVO_TESTS=OFF >/dev/null
cmake --build "$BUILD_DIR" --target bench_http_server --parallel "$JOBS" >/dev/null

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
python3 -c "import sys; sys.stdout.write('0123456789abcdef' * 65536)" > "$WORK/www/big.txt"
python3 -c "import sys; sys.stdout.write('0123456789abcdef' * 1048576)" > "$WORK/www/huge.txt"
echo '<html>app</html>' > "$WORK/www/index.html"

# Our server prints its two ports, one a line.
"$BUILD_DIR/bench/bench_http_server" "$WORK/www" "$THREADS" > "$WORK/ports" &
SERVER_PID=$!
for _ in $(seq 50); do [ "$(wc -l < "$WORK/ports")" -ge 2 ] && break; sleep 0.1; done
API_PORT=$(awk '$1=="api"{print $2}' "$WORK/ports")
STATIC_PORT=$(awk '$1=="static"{print $2}' "$WORK/ports")
[ -n "$API_PORT" ] && [ -n "$STATIC_PORT" ] || { echo "bench_http: server did not start" >&2; exit 1; }

start_nginx_peer "$WORK" "$THREADS"

# Requests per second of one run; a run with any answer but a success counts for nothing, as
# an error page is no measure of serving the file.
rps() {
  local out
  out=$(wrk -t "$WRK_THREADS" -c "$CONNECTIONS" -d "$DURATION" "$1")
  if grep -q 'Non-2xx' <<<"$out"; then
    echo "bench_http: $1 answered with errors" >&2
    echo 0
    return
  fi
  awk '/^Requests\/sec:/{print $2}' <<<"$out"
}

# Each server must send each file whole before it is measured.
for url in "http://127.0.0.1:$STATIC_PORT" "http://127.0.0.1:$NGINX_PORT"; do
  for f in file.txt big.txt huge.txt; do
    got=$(curl -s -o /dev/null -w '%{http_code} %{size_download}' "$url/$f")
    want="200 $(stat -c %s "$WORK/www/$f")"
    [ "$got" = "$want" ] || { echo "bench_http: $url/$f answered $got, not $want" >&2; exit 1; }
  done
done

# A short warm-up of each, then the measured runs.
for url in "http://127.0.0.1:$API_PORT/api/json" \
  "http://127.0.0.1:$STATIC_PORT/file.txt" "http://127.0.0.1:$NGINX_PORT/file.txt" \
  "http://127.0.0.1:$STATIC_PORT/big.txt" "http://127.0.0.1:$NGINX_PORT/big.txt" \
  "http://127.0.0.1:$STATIC_PORT/huge.txt" "http://127.0.0.1:$NGINX_PORT/huge.txt"; do
  wrk -t 1 -c 4 -d 1s "$url" >/dev/null
done
best() { awk -v a="$1" -v b="$2" 'BEGIN { print (b + 0 > a + 0) ? b : a }'; }
JSON=0; STATIC=0; NGINX=0; STATIC_BIG=0; NGINX_BIG=0; STATIC_HUGE=0; NGINX_HUGE=0
for _ in $(seq "$ROUNDS"); do
  JSON=$(best "$JSON" "$(rps "http://127.0.0.1:$API_PORT/api/json")")
  STATIC=$(best "$STATIC" "$(rps "http://127.0.0.1:$STATIC_PORT/file.txt")")
  NGINX=$(best "$NGINX" "$(rps "http://127.0.0.1:$NGINX_PORT/file.txt")")
  STATIC_BIG=$(best "$STATIC_BIG" "$(rps "http://127.0.0.1:$STATIC_PORT/big.txt")")
  NGINX_BIG=$(best "$NGINX_BIG" "$(rps "http://127.0.0.1:$NGINX_PORT/big.txt")")
  STATIC_HUGE=$(best "$STATIC_HUGE" "$(rps "http://127.0.0.1:$STATIC_PORT/huge.txt")")
  NGINX_HUGE=$(best "$NGINX_HUGE" "$(rps "http://127.0.0.1:$NGINX_PORT/huge.txt")")
done

echo "threads=$THREADS connections=$CONNECTIONS duration=$DURATION, best of $ROUNDS rounds"
printf '%-28s %12s req/s\n' "json route (worker pool)" "$JSON" \
  "static 4 KiB file" "$STATIC" "nginx, same file" "$NGINX" \
  "static 1 MiB file" "$STATIC_BIG" "nginx, same file" "$NGINX_BIG" \
  "static 16 MiB file" "$STATIC_HUGE" "nginx, same file" "$NGINX_HUGE"
awk -v s="$STATIC" -v n="$NGINX" 'BEGIN { printf "static / nginx, 4 KiB         %.2f (aim: at least 1.00)\n", s / n }'
awk -v s="$STATIC_BIG" -v n="$NGINX_BIG" 'BEGIN { printf "static / nginx, 1 MiB         %.2f (aim: at least 1.00)\n", s / n }'
awk -v s="$STATIC_HUGE" -v n="$NGINX_HUGE" 'BEGIN { printf "static / nginx, 16 MiB        %.2f (aim: at least 1.00)\n", s / n }'
