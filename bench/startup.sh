#!/usr/bin/env bash
# Start-up time: process start to main window shown with a 650,000-word list loaded, against an
# empty Qt Widgets window, in one run under Xvfb. Usage: bench/startup.sh [build-folder] [runs]
set -euo pipefail
here="$(cd "$(dirname "$0")/.." && pwd)"
build="${1:-$here/build}"
runs="${2:-15}"
words=/usr/share/dict/british-english-insane
[ -f "$words" ] || { echo "needs the wbritish-insane package"; exit 1; }
work="$(mktemp -d)"
trap 'kill $xpid 2>/dev/null || true; rm -rf "$work"' EXIT
cp "$build/vavuriviva" "$work/"
cp "$words" "$work/words.txt"
# Xvfb picks a free display number itself and writes it to the file.
Xvfb -displayfd 3 -screen 0 1280x1024x24 -nolisten tcp 3>"$work/display" >/dev/null 2>&1 & xpid=$!
for _ in $(seq 300); do [ -s "$work/display" ] && break; sleep 0.1; done
[ -s "$work/display" ] || { echo "Xvfb did not start"; exit 1; }
export DISPLAY=":$(head -n 1 "$work/display")" QT_QPA_PLATFORM=xcb XDG_DATA_HOME="$work/data"
time_runs() {
  /usr/bin/python3 - "$runs" "$@" <<'PY'
import os, statistics, subprocess, sys, time
runs = int(sys.argv[1]); cmd = sys.argv[2:]
env = dict(os.environ, VAVURIVIVA_EXIT_WHEN_STARTED="1")
t = []
for _ in range(runs):
    s = time.perf_counter(); subprocess.run(cmd, env=env, check=True); t.append(time.perf_counter() - s)
print(f"{statistics.median(t)*1000:.1f}")
PY
}
prog=$(time_runs "$work/vavuriviva")
empty=$(time_runs "$build/bench/bench_empty_window")
echo "words: $(wc -l < "$work/words.txt")"
echo "vavuriviva with word list: ${prog} ms (median of $runs)"
echo "empty Qt window:           ${empty} ms (median of $runs)"
# The deferred start-up runs 200 ms after the window is built (a fixed delay of the design); the
# word list is read on a worker thread meanwhile, so the program's own work is the rest.
/usr/bin/python3 -c "print(f'ratio: {$prog/$empty:.2f}x overall; {($prog-200)/$empty:.2f}x without the fixed 200 ms start-up delay (goal: at most 1.5x)')"
