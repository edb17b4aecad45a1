#!/usr/bin/env bash
# The list of all items of an office holding 10,000 items, through the started program over
# loopback, beside the same query run straight on SQLite with our JSON writer writing the same
# reply from the rows (bench_items.cpp; both replies are compared before the timing). The
# program is the form that reads its configuration file, which only a build with tests makes,
# so this builds in a folder of its own.
#
#   bench/bench_items.sh [benchmark options]   (BUILD_DIR may be set)
set -euo pipefail

ROOT=$(cd "$(dirname "$0")/.." && pwd)
BUILD_DIR=${BUILD_DIR:-$ROOT/build-bench-items}

cmake -S "$ROOT" -B "$BUILD_DIR" -G Ninja -DCMAKE_BUILD_TYPE=Release -DULVO_BENCH=ON -DULVO_TESTS=ON >/dev/null
cmake --build "$BUILD_DIR" --target bench_items ulvo-api-file --parallel "${JOBS:-$(nproc)}" >/dev/null
ULVO_API_BINARY="$BUILD_DIR/cmd/ulvo-api/ulvo-api-file" "$BUILD_DIR/bench/bench_items" "$@"
