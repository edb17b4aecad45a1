#!/usr/bin/env bash
# A simulated week of a busy pickup point against the started program, every job running, and
# the fake services (bench_soak.cpp): the items come in through the queue, are accepted, put on
# the wavebreaker and sold; the program's memory and the local database are sampled throughout.
# It prints items per second and sales per second, and fails when the memory grows after the
# warm-up or the database files exceed twice their live data.
#
#   bench/bench_soak.sh   (ITEMS, SALES, DAYS, SAMPLE_S, BUILD_DIR and JOBS may be set;
#                          the defaults are 100,000 items and 10,000 sales over 7 days)
set -euo pipefail

ROOT=$(cd "$(dirname "$0")/.." && pwd)
BUILD_DIR=${BUILD_DIR:-$ROOT/build-bench-items}

cmake -S "$ROOT" -B "$BUILD_DIR" -G Ninja -DCMAKE_BUILD_TYPE=Release -DULVO_BENCH=ON -DULVO_TESTS=ON >/dev/null
cmake --build "$BUILD_DIR" --target bench_soak ulvo-api-file --parallel "${JOBS:-$(nproc)}" >/dev/null
ULVO_API_BINARY="$BUILD_DIR/cmd/ulvo-api/ulvo-api-file" "$BUILD_DIR/bench/bench_soak"
