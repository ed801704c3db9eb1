#!/bin/bash
# Cold start and idle memory of the real program.
#
#   scripts/with-desktop.sh bench/cold-start.sh [BUILD_DIR] [RUNS]
#
# Cold start: from process start to the first top-level window mapped (the main window), as
# seen by an X client watching the root window; median over RUNS (default 10) starts, each with
# a fresh profile. Idle memory: the proportional set size (PSS) of the program plus every web
# process it started, read from /proc/<pid>/smaps_rollup 15 s after the last start, with the
# windows the program builds at start-up, showing the stand-in chat page. Beside surf and
# Chromium, and with more figures, see bench/side-by-side.sh. Ends only what it started, by pid.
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
app=
watch=
stop() { if [ -n "$1" ] && kill "$1" 2>/dev/null; then wait "$1" 2>/dev/null || true; fi; }
cleanup() {
  stop "$watch"
  stop "$app"
  stop "$service"
  rm -rf "$work"
}
trap cleanup EXIT
mkfifo "$work/maps"
sleep 1

now_ms() { date +%s%3N; }
times=()
for i in $(seq 1 "$runs"); do
  export HOME=$work/home$i XDG_CONFIG_HOME=$work/home$i/.config XDG_DATA_HOME=$work/home$i/.local/share
  export XDG_CACHE_HOME=$work/home$i/.cache
  mkdir -p "$HOME"
  # xev prints "MapNotify" for every top-level window mapped and "override NO" on the next line
  # for a window the window manager frames: a real window, not a menu or a helper of the toolkit.
  stdbuf -oL xev -root -event substructure >"$work/maps" 2>/dev/null &
  watch=$!
  exec {maps}<"$work/maps"
  sleep 0.3
  start=$(now_ms)
  "$exe" >/dev/null 2>&1 &
  app=$!
  mapped=
  seen=
  while read -r -t 30 line <&"$maps"; do
    if [[ $line == MapNotify* ]]; then
      seen=$(now_ms)
    elif [ -n "$seen" ] && [[ $line == *"override NO"* ]]; then
      mapped=$seen
      break
    elif [[ $line == *override* ]]; then
      seen=
    fi
  done
  [ -n "$mapped" ] || { echo "run $i: no window within 30 s" >&2; exit 1; }
  times+=($((mapped - start)))
  stop "$watch"
  watch=
  exec {maps}<&-
  if [ "$i" -lt "$runs" ]; then
    stop "$app"
    app=
  fi
done

mapfile -t sorted < <(printf '%s\n' "${times[@]}" | sort -n)
n=${#sorted[@]}
if (( n % 2 )); then median=${sorted[n/2]}; else median=$(( (sorted[n/2-1] + sorted[n/2]) / 2 )); fi
echo "cold start to main window mapped (ms): ${times[*]}"
echo "median: $median ms over $n runs"

sleep 15
descendants() { local p=$1; echo "$p"; for c in $(pgrep -P "$p"); do descendants "$c"; done; }
total=0
for p in $(descendants "$app"); do
  [ -r "/proc/$p/smaps_rollup" ] || continue
  kb=$(awk '/^Pss:/ {print $2}' "/proc/$p/smaps_rollup")
  printf '  %-28s %8d kB\n' "$(tr -d '\0' < "/proc/$p/comm")" "$kb"
  total=$((total + kb))
done
echo "idle PSS, program and its web processes: $((total / 1024)) MiB"
