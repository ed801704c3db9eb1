#!/bin/bash
# Cold start and idle memory of the real program.
#
#   scripts/with-desktop.sh bench/cold-start.sh [BUILD_DIR] [RUNS]
#
# Cold start: from process start to the first top-level window mapped (the main window), as
# seen by an X client watching the root window; median over RUNS (default 10) starts, each with
# a fresh profile. Idle memory: the proportional set size (PSS) of the program plus every web
# process it started, read from /proc/<pid>/smaps_rollup 15 s after the last start, with the
# windows the program builds at start-up, showing the stand-in chat page.
set -euo pipefail
cd "$(dirname "$0")/.."
build=${1:-build}
runs=${2:-10}
exe=$build/ambrisa
[ -x "$exe" ] || { echo "build $exe first" >&2; exit 1; }
: "${DISPLAY:?run under scripts/with-desktop.sh}"

origin=$(sed -n 's/^AMBRISA_SERVICE_ORIGIN:STRING=//p' "$build/CMakeCache.txt")
node tools/dev-service/server.mjs --port "${origin##*:}" --cert "$build/dev-cert/cert.pem" \
  --key "$build/dev-cert/key.pem" >/dev/null &
service=$!
work=$(mktemp -d)
cleanup() { kill "$service" 2>/dev/null || true; pkill -f "$exe" 2>/dev/null || true; rm -rf "$work"; }
trap cleanup EXIT
sleep 1

now_ms() { date +%s%3N; }
times=()
for i in $(seq 1 "$runs"); do
  export HOME=$work/home$i XDG_CONFIG_HOME=$work/home$i/.config XDG_DATA_HOME=$work/home$i/.local/share
  mkdir -p "$HOME"
  # xev prints one line per MapNotify of a top-level (window-manager frame) window.
  coproc WATCH { stdbuf -oL xev -root -event substructure 2>/dev/null | stdbuf -oL grep -m1 MapNotify; }
  sleep 0.3
  start=$(now_ms)
  "$exe" >/dev/null 2>&1 &
  app=$!
  read -r -t 30 _ <&"${WATCH[0]}" || { echo "run $i: no window within 30 s" >&2; exit 1; }
  mapped=$(now_ms)
  times+=($((mapped - start)))
  if [ "$i" -lt "$runs" ]; then
    kill "$app"; wait "$app" 2>/dev/null || true
    pkill -x xev 2>/dev/null || true
  fi
done
pkill -x xev 2>/dev/null || true

sorted=($(printf '%s\n' "${times[@]}" | sort -n))
n=${#sorted[@]}
if (( n % 2 )); then median=${sorted[n/2]}; else median=$(( (sorted[n/2-1] + sorted[n/2]) / 2 )); fi
echo "cold start to main window mapped (ms): ${times[*]}"
echo "median: $median ms over $n runs"

sleep 15
descendants() { local p=$1; echo "$p"; for c in $(pgrep -P "$p"); do descendants "$c"; done; }
total=0
for p in $(descendants "$app"); do
  [ -r /proc/$p/smaps_rollup ] || continue
  kb=$(awk '/^Pss:/ {print $2}' /proc/$p/smaps_rollup)
  printf '  %-28s %8d kB\n' "$(tr -d '\0' < /proc/$p/comm)" "$kb"
  total=$((total + kb))
done
echo "idle PSS, program and its web processes: $((total / 1024)) MiB"
kill "$app"
