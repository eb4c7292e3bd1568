#!/usr/bin/env bash
# VU meters benchmark under Xvfb: the real main window with "VU" checked, the capture device a test
# configuration of the sound library fed at the real rate (64-byte blocks, 16,000 bytes/s); CPU share
# of one core beside the idle window and the capture thread alone.
# Usage: bench/vu_meters.sh [build-folder] [seconds]
set -euo pipefail
here="$(cd "$(dirname "$0")/.." && pwd)"
build="${1:-$here/build}"
secs="${2:-10}"
work="$(mktemp -d)"
xpid=""
trap '[ -n "$xpid" ] && kill $xpid 2>/dev/null; rm -rf "$work"' EXIT
. "$here/scripts/xvfb-start"
start_xvfb "$work" vu_meters || exit 1
export QT_QPA_PLATFORM=xcb XDG_DATA_HOME="$work/data"
"$build/bench/bench_vu_meters" "$secs"
