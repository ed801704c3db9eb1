#!/bin/bash
# A flood of streamed reply through the real program, its resident memory watched: an agent
# writing 1 GB of deltas as fast as the desktop reads them while the UI thread is held busy. See
# the head of bench/computer-flood.mjs.
#
#   bench/computer-flood.sh [--build DIR] [--bytes N]
#
# It builds the program (default build-wsbench, shared with bench/computer-window.sh: Release, no
# sanitizers, with the test-only control channel the benchmark reads the page through) and runs
# the benchmark on a private desktop (scripts/with-desktop.sh).
set -euo pipefail
cd "$(dirname "$0")/.."
build=build-wsbench
args=("$@")
for ((i = 0; i < ${#args[@]}; i++)); do
  [ "${args[i]}" = --build ] && build=${args[i + 1]}
done
if [ ! -f "$build/CMakeCache.txt" ]; then
  cmake -S . -B "$build" -G Ninja -DCMAKE_BUILD_TYPE=Release -DAMBRISA_TEST_BUILD=ON \
    -DAMBRISA_SERVICE_ORIGIN=https://127.0.0.1:49443 >/dev/null
fi
cmake --build "$build" --target ambrisa >/dev/null
exec scripts/with-desktop.sh node bench/computer-flood.mjs "$@"
