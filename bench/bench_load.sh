#!/usr/bin/env bash
# The started program under a thousand connections for a minute, against a store-backed route
# and against its static port, twice, with its resident memory read between the rounds
# (bench_load.cpp), and the memory it still holds a minute after the load. Every request must be
# answered with 200 or 429, with no socket error.
#
#   bench/bench_load.sh   (CONNECTIONS, DURATION, WRK_THREADS, SETTLE_SECONDS, BUILD_DIR and JOBS may be set)
set -euo pipefail

ROOT=$(cd "$(dirname "$0")/.." && pwd)
BUILD_DIR=${BUILD_DIR:-$ROOT/build-bench-items}
command -v wrk >/dev/null || { echo "bench_load: wrk is not installed (scripts/install-deps)" >&2; exit 1; }

cmake -S "$ROOT" -B "$BUILD_DIR" -G Ninja -DCMAKE_BUILD_TYPE=Release -DULVO_BENCH=ON -DULVO_TESTS=ON >/dev/null
cmake --build "$BUILD_DIR" --target bench_load ulvo-api-file --parallel "${JOBS:-$(nproc)}" >/dev/null
ulimit -n "$(ulimit -Hn)"
ULVO_API_BINARY="$BUILD_DIR/cmd/ulvo-api/ulvo-api-file" "$BUILD_DIR/bench/bench_load"
