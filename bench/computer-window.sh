#!/bin/bash
# The Computer window's page figures in the real program's WebKitGTK window: the replay of a
# 3000-message log, drawing and streaming a 20 kB markdown reply, and "@" typed to the file popup,
# with the demo agent behind the page. See the head of bench/computer-window.mjs for each figure.
#
#   bench/computer-window.sh [--build DIR] [--runs N] [--only replay,stream,popup,first] [--json FILE]
#
# It builds the program (default build-wsbench: Release, no sanitizers, with the test-only
# control channel the benchmark reads the page through) and runs the benchmark on a private
# desktop (scripts/with-desktop.sh). Needs xdotool. The machine's load is printed before and after:
# on a busy machine the times say little.
set -euo pipefail
cd "$(dirname "$0")/.."
command -v xdotool >/dev/null || { echo "computer-window: xdotool is missing" >&2; exit 127; }
build=build-wsbench
args=("$@")
for ((i = 0; i < ${#args[@]}; i++)); do
  [ "${args[i]}" = --build ] && build=${args[i + 1]}
done
if [ ! -f "$build/CMakeCache.txt" ]; then
  cmake -S . -B "$build" -G Ninja -DCMAKE_BUILD_TYPE=Release -DAMBRISA_TEST_BUILD=ON \
    -DAMBRISA_SERVICE_ORIGIN=https://127.0.0.1:49443 >/dev/null
fi
cmake --build "$build" --target ambrisa ambrisa_demo_agent >/dev/null
exec scripts/with-desktop.sh node bench/computer-window.mjs "$@"
