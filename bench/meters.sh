#!/usr/bin/env bash
# Meters benchmark under Xvfb: the real main window with both meters and the segment label updated
# 50 times a second (CPU share of one core), and one meter repaint beside a plain QPainter drawing.
# Usage: bench/meters.sh [build-folder] [seconds]
set -euo pipefail
here="$(cd "$(dirname "$0")/.." && pwd)"
build="${1:-$here/build}"
secs="${2:-10}"
work="$(mktemp -d)"
trap 'kill $xpid 2>/dev/null || true; rm -rf "$work"' EXIT
# Xvfb picks a free display number itself and writes it to the file.
Xvfb -displayfd 3 -screen 0 1280x1024x24 -nolisten tcp 3>"$work/display" >/dev/null 2>&1 & xpid=$!
for _ in $(seq 300); do [ -s "$work/display" ] && break; sleep 0.1; done
[ -s "$work/display" ] || { echo "Xvfb did not start"; exit 1; }
export DISPLAY=":$(head -n 1 "$work/display")" QT_QPA_PLATFORM=xcb XDG_DATA_HOME="$work/data"
"$build/bench/bench_meters_window" "$secs"
"$build/bench/bench_meter_paint" 3000
