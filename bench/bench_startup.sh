#!/usr/bin/env bash
# Start-up and idle memory of the program: the time from starting it to its first answered
# request, and its resident memory once it has served that request and sat idle, beside the
# same two figures of a bare server of our HTTP layer (bench_http_server: one JSON route and a
# static folder, no configuration, store or jobs). Prints both and the ratios.
#
#   bench/bench_startup.sh   (ROUNDS, IDLE_SECONDS and BUILD_DIR may be set)
#
# The program runs offline on its built-in configuration in a fresh folder each round, so every
# round pays for creating and migrating its SQLite database, as a first start at a pickup point
# does. It needs the ports 8080 and 3003 free.
set -euo pipefail

ROOT=$(cd "$(dirname "$0")/.." && pwd)
BUILD_DIR=${BUILD_DIR:-$ROOT/build-bench}
ROUNDS=${ROUNDS:-5}
IDLE_SECONDS=${IDLE_SECONDS:-2}

for port in 8080 3003; do
  if ss -Htln "sport = :$port" | grep -q .; then
    echo "bench_startup: port $port is taken; stop what listens there first" >&2
    exit 1
  fi
done

cmake -S "$ROOT" -B "$BUILD_DIR" -G Ninja -DCMAKE_BUILD_TYPE=Release -DULVO_BENCH=ON -DULVO_TESTS=OFF >/dev/null
cmake --build "$BUILD_DIR" --target ulvo-api bench_http_server --parallel "$(nproc)" >/dev/null

WORK=$(mktemp -d /tmp/bench_startup.XXXXXX)
trap 'rm -rf "$WORK"' EXIT
mkdir -p "$WORK/www"
echo '<html>bench</html>' > "$WORK/www/index.html"

python3 - "$BUILD_DIR" "$WORK" "$ROUNDS" "$IDLE_SECONDS" <<'PY'
import os, shutil, signal, socket, statistics, subprocess, sys, time

build, work, rounds, idle = sys.argv[1], sys.argv[2], int(sys.argv[3]), float(sys.argv[4])

def answered(port, path):
    try:
        with socket.create_connection(("127.0.0.1", port), timeout=1) as s:
            s.sendall(f"GET {path} HTTP/1.1\r\nHost: x\r\nConnection: close\r\n\r\n".encode())
            return s.recv(12).startswith(b"HTTP/1.1 ")
    except OSError:
        return False

def rss_kib(pid):
    with open(f"/proc/{pid}/status") as f:
        for line in f:
            if line.startswith("VmRSS:"):
                return int(line.split()[1])
    return 0

def measure(start, port_of, path):
    t0 = time.perf_counter()
    proc, port = start()
    while not answered(port_of(proc, port), path):
        if proc.poll() is not None:
            raise SystemExit(f"bench_startup: the server ended with status {proc.returncode}")
        time.sleep(0.0005)
    took = time.perf_counter() - t0
    time.sleep(idle)
    rss = rss_kib(proc.pid)
    proc.send_signal(signal.SIGTERM)
    proc.wait(timeout=30)
    return took, rss

def start_program():
    folder = os.path.join(work, "program")
    shutil.rmtree(folder, ignore_errors=True)
    os.makedirs(folder)
    shutil.copy(os.path.join(build, "cmd/ulvo-api/ulvo-api"), folder)
    p = subprocess.Popen([os.path.join(folder, "ulvo-api")], cwd=folder,
                         stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL)
    return p, 8080

def start_bare():
    p = subprocess.Popen([os.path.join(build, "bench/bench_http_server"), os.path.join(work, "www"), "0"],
                         stdout=subprocess.PIPE, stderr=subprocess.DEVNULL, text=True)
    return p, None

def bare_port(proc, port, cache={}):
    if proc.pid not in cache:
        cache[proc.pid] = int(proc.stdout.readline().split()[1])  # "api <port>"
    return cache[proc.pid]

prog, bare = [], []
for _ in range(rounds):
    prog.append(measure(start_program, lambda p, port: port, "/api/version"))
    bare.append(measure(start_bare, bare_port, "/api/json"))

def show(name, runs):
    t = min(r[0] for r in runs) * 1000
    m = statistics.median(r[1] for r in runs) / 1024
    print(f"{name:<22} first answer {t:8.1f} ms   idle resident memory {m:7.1f} MiB")
    return t, m

pt, pm = show("ulvo-api (offline)", prog)
bt, bm = show("bare HTTP server", bare)
print(f"ratio                  first answer {pt / bt:8.2f} x    idle resident memory {pm / bm:7.2f} x")
print("aims: first answer under 100 ms, idle resident memory under 30 MiB")
PY
