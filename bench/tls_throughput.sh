#!/usr/bin/env bash
# Builds and runs the TLS throughput and handshake benchmark (loopback only; socat and openssl must be installed).
set -euo pipefail
root="$(cd "$(dirname "$0")/.." && pwd)"
build="${1:-$root/build-bench}"
cmake -S "$root" -B "$build" -G Ninja -DCMAKE_BUILD_TYPE=Release >/dev/null
ninja -C "$build" bench_tls_throughput
"$build/bench/bench_tls_throughput"
