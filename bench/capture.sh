#!/bin/bash
# Screen capture cost: run `bench/capture.sh [RUNS]` from anywhere, after scripts/install-deps.sh
# and `apt-get install libbenchmark-dev imagemagick fonts-dejavu-core python3-xlib x11-utils`
# (Google Benchmark, the painter's tools, xdpyinfo). It builds bench/capture_bench.cpp
# with the capture's own sources in build-bench/ (Release, no sanitizers), then for a screen of
# 1920x1080 and one of 3840x2160 starts an Xvfb of its own, paints a busy desktop on it
# (bench/paint-desktop.sh) and times RUNS (default 20) runs of each case: the photograph plus the
# overlay's JPEG, a whole-screen finish (PNG, or the JPEG fallback when the PNG is too large), and
# the finish of random pixels as the worst case. It prints a table of the median and p95 of the
# runs, with the machine's load before and after: the timings mean little on a busy machine.
# PAINT_WALLPAPER=photo paints a photograph-like wallpaper instead of the gradient (see
# bench/paint-desktop.sh); CAPTURE_BENCH_KEEP=DIR keeps the painted pictures and the runs' JSON.
set -euo pipefail
cd "$(dirname "$0")/.."
runs=${1:-20}
build="build-bench"

cmake -S bench -B "$build" -G Ninja -DCMAKE_BUILD_TYPE=Release >/dev/null
cmake --build "$build" --target capture_bench >/dev/null
bench=$build/capture_bench

work=$(mktemp -d)
xvfb=
stop_xvfb() {
  if [ -n "$xvfb" ]; then
    kill "$xvfb" 2>/dev/null || true
    wait "$xvfb" 2>/dev/null || true
    xvfb=
  fi
}
cleanup() {
  stop_xvfb
  rm -rf "$work"
}
trap cleanup EXIT

# Starts an Xvfb of the size given on a free display and sets DISPLAY. -displayfd lets the server
# choose the number; runs of scripts/with-desktop.sh take turns on the same lock while they
# start, because two servers probing numbers at once can take each other's socket. -noreset
# keeps the painted background once the painter, the server's only client, has gone.
start_xvfb() {
  local attempt
  exec {lock}>"${TMPDIR:-/tmp}/with-desktop.lock"
  flock -w 120 "$lock" || echo "capture: starting Xvfb without the start lock" >&2
  for attempt in 1 2 3; do
    rm -f "$work/display"
    Xvfb -displayfd 3 -screen 0 "${1}x24" -nolisten tcp -noreset 3>"$work/display" \
      >"$work/xvfb.log" 2>&1 {lock}>&- &
    xvfb=$!
    for _ in $(seq 150); do
      grep -q '^[0-9][0-9]*$' "$work/display" 2>/dev/null && break
      kill -0 "$xvfb" 2>/dev/null || break
      sleep 0.1
    done
    DISPLAY=":$(head -n 1 "$work/display" 2>/dev/null)"
    export DISPLAY
    if xdpyinfo >/dev/null 2>&1; then
      exec {lock}>&-
      return 0
    fi
    echo "capture: Xvfb of $1 did not start (attempt $attempt)" >&2
    sed 's/^/capture: xvfb: /' "$work/xvfb.log" >&2
    stop_xvfb
  done
  exec {lock}>&-
  return 1
}

echo "load before: $(uptime)"
for size in 1920x1080 3840x2160; do
  start_xvfb "$size"
  bench/paint-desktop.sh "$work/desktop-$size.png"
  "$bench" --benchmark_repetitions="$runs" --benchmark_report_aggregates_only=true \
    --benchmark_out="$work/$size.json" --benchmark_out_format=json >/dev/null 2>"$work/bench.log" ||
    { cat "$work/bench.log" >&2; exit 1; }
  stop_xvfb
done
echo "load after:  $(uptime)"

/usr/bin/python3 - "$runs" "$work"/1920x1080.json "$work"/3840x2160.json <<'PY'
import json
import sys

runs, files = sys.argv[1], sys.argv[2:]
print(f"\nmedian and p95 of {runs} runs, wall-clock milliseconds")
print(f"{'case':34} {'median':>8} {'p95':>8}  picture")
for path in files:
    stats = {}
    for entry in json.load(open(path))["benchmarks"]:
        if entry.get("run_type") != "aggregate":
            continue
        name = entry["run_name"].split("/iterations:")[0]
        stats.setdefault(name, {"entry": entry})[entry["aggregate_name"]] = entry["real_time"]
    for name, s in stats.items():
        picture = ""
        if "bytes" in s["entry"]:
            kind = "PNG" if s["entry"]["png"] >= 0.5 else "JPEG fallback"
            picture = f"{kind}, {int(s['entry']['bytes']):,} bytes"
        print(f"{name:34} {s['median']:8.1f} {s['p95']:8.1f}  {picture}")
PY

if [ -n "${CAPTURE_BENCH_KEEP:-}" ]; then
  mkdir -p "$CAPTURE_BENCH_KEEP"
  cp "$work"/*.png "$work"/*.json "$CAPTURE_BENCH_KEEP"/
fi
