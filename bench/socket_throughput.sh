#!/usr/bin/env bash
# Builds and runs the socket throughput benchmark (loopback only; socat must be installed).
set -euo pipefail
root="$(cd "$(dirname "$0")/.." && pwd)"
build="${1:-$root/build-bench}"
cmake -S "$root" -B "$build" -G Ninja -DCMAKE_BUILD_TYPE=Release >/dev/null
ninja -C "$build" bench_socket_throughput
"$build/bench/bench_socket_throughput"
