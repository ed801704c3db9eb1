#!/bin/bash
# A long stretch of ordinary use through the real program (streamed replies in the Computer
# window, the window closed and opened again, captures, the popup, questions handed off, the chat
# page reloaded), with the memory, descriptors and threads of its whole process tree sampled
# each minute. See the head of bench/endurance.mjs for the schedule and the figures.
#
#   bench/endurance.sh [--minutes N] [--out DIR] [--build DIR] [--keep-conversation]
#
# Default: 60 minutes, written to bench/out/endurance-<date>/ (samples.json, samples.csv,
# report.txt, plot.png). A run of 5 minutes shows the same shape in less time.
# It builds the program (default build-endurance: Release, no sanitizers, with the test-only
# control channel, for the service on https://127.0.0.1:49643, so that it runs beside the other
# benchmarks' builds) and runs the benchmark on a private desktop (scripts/with-desktop.sh).
# Needs xdotool; installs gnuplot-nox for the plot when it is missing. Exit status 2: something
# grew, was left over or failed (the report says what).
set -euo pipefail
cd "$(dirname "$0")/.."
command -v xdotool >/dev/null || { echo "endurance: xdotool is missing" >&2; exit 127; }
if ! command -v gnuplot >/dev/null; then
  echo "endurance: installing gnuplot-nox for the plot" >&2
  apt-get install -y -q -o DPkg::Lock::Timeout=300 gnuplot-nox >/dev/null \
    || echo "endurance: gnuplot-nox could not be installed; the run goes on without a plot" >&2
fi
build="build-endurance"
args=("$@")
for ((i = 0; i < ${#args[@]}; i++)); do
  [ "${args[i]}" = --build ] && build=${args[i + 1]}
done
# One build at a time on this machine (the lock is free where nobody else builds).
lock=(flock /tmp/ambrisa-build.lock)
command -v flock >/dev/null || lock=()
if [ ! -f "$build/CMakeCache.txt" ]; then
  "${lock[@]}" cmake -S . -B "$build" -G Ninja -DCMAKE_BUILD_TYPE=Release -DAMBRISA_TEST_BUILD=ON \
    -DAMBRISA_SERVICE_ORIGIN=https://127.0.0.1:49643 >/dev/null
fi
"${lock[@]}" cmake --build "$build" --target ambrisa ambrisa_demo_agent >/dev/null
exec scripts/with-desktop.sh node bench/endurance.mjs --build "$build" "$@"
